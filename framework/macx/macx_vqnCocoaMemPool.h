#pragma once
// The autorelease pool a thread may hold for its lifetime. Only macOS has
// one; elsewhere this is an empty object.

class macx_vqnCocoaMemPool {
 public:
  macx_vqnCocoaMemPool();
  ~macx_vqnCocoaMemPool();
  macx_vqnCocoaMemPool(const macx_vqnCocoaMemPool&) = delete;
  macx_vqnCocoaMemPool& operator=(const macx_vqnCocoaMemPool&) = delete;

 private:
  void* m_pool;  // the NSAutoreleasePool on macOS, null elsewhere
};
