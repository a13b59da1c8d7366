// No Foundation on this platform: the pool holds nothing.

#include "macx_vqnCocoaMemPool.h"

macx_vqnCocoaMemPool::macx_vqnCocoaMemPool() : m_pool(nullptr) {}

macx_vqnCocoaMemPool::~macx_vqnCocoaMemPool() { m_pool = nullptr; }
