// aSettings: the class wrapper of a settings file.

#include "aKorvane2/aSettings.h"

#include "aKorvane2/vqnException.h"

// Gives the C settings interface an owning C++ object: construction takes a library reference and
// then a settings record built on it, and destruction gives them back in reverse. Construction
// failures are thrown as vqnException, while the getters and setKey return the aErr code. The
// getters work on a local result and assign the caller's variable on success, so a failed
// conversion leaves it unchanged.
struct aSettings::Private {
  aSettings* owner;
  aIOLibRef lib;
  aSettingFileRef settings;
};

aSettings::aSettings(const char* fileName) : m_private(new Private{this, nullptr, nullptr}) {
  aErr err = aErrNone;
  // A destructor does not run for an object whose constructor throws, so each failure path here
  // has to undo by hand what was already acquired.
  if (aIO_GetLibRef(&m_private->lib, &err)) {
    delete m_private;
    throw vqnException(err, "getting aIO");
  }
  if (aSettingFile_Create(m_private->lib, fileName, &m_private->settings, &err)) {
    aIO_ReleaseLibRef(m_private->lib, nullptr);
    delete m_private;
    throw vqnException(err, "greating settings");
  }
}

aSettings::~aSettings() {
  // The settings record keeps the library reference and uses it while it is torn down, so the
  // reference is released after it.
  aSettingFile_Destroy(m_private->lib, m_private->settings, nullptr);
  aIO_ReleaseLibRef(m_private->lib, nullptr);
  delete m_private;
}

aErr aSettings::getBool(const char* key, bool& value, bool defaultValue) {
  uint32_t flag = 0;
  aErr err = aErrNone;
  if (aSettingFile_GetBool(m_private->lib, m_private->settings, key, &flag, defaultValue ? 1 : 0, &err) == 0)
    value = flag == 1;
  return err;
}

aErr aSettings::getInt32(const char* key, int& value, int defaultValue) {
  int result = 0;
  aErr err = aErrNone;
  if (aSettingFile_GetInt(m_private->lib, m_private->settings, key, &result, defaultValue, &err) == 0) value = result;
  return err;
}

aErr aSettings::getUInt32(const char* key, unsigned int& value, unsigned int defaultValue) {
  // The C getter writes an unsigned long, which can be wider than the caller's unsigned int, so it
  // needs a variable of its own type.
  unsigned long result = 0;
  aErr err = aErrNone;
  if (aSettingFile_GetULong(m_private->lib, m_private->settings, key, &result, defaultValue, &err) == 0)
    value = static_cast<unsigned int>(result);
  return err;
}

// The cast drops const without making a copy: value points at the stored text or at defaultValue,
// and the caller must not free it.
aErr aSettings::getString(const char* key, char*& value, const char* defaultValue) {
  const char* result = nullptr;
  aErr err = aErrNone;
  if (aSettingFile_GetString(m_private->lib, m_private->settings, key, &result, defaultValue, &err) == 0)
    value = const_cast<char*>(result);
  return err;
}

aErr aSettings::getFloat(const char* key, float& value, float defaultValue) {
  float result = 0;
  aErr err = aErrNone;
  if (aSettingFile_GetFloat(m_private->lib, m_private->settings, key, &result, defaultValue, &err) == 0)
    value = result;
  return err;
}

aErr aSettings::getIP4Address(const char* key, unsigned int& value, unsigned int defaultValue) {
  uint32_t result = 0;
  aErr err = aErrNone;
  if (aSettingFile_GetIP4Address(m_private->lib, m_private->settings, key, &result, defaultValue, &err) == 0)
    value = result;
  return err;
}

aErr aSettings::setKey(const char* key, const char* value) {
  aErr err = aErrNone;
  aSettingFile_SetKey(m_private->lib, m_private->settings, key, value, &err);
  return err;
}

aErr aSettings::separateArguments(int argc, const char** argv, std::list<std::string>& rest) {
  vqnList<vqnString> collected;
  aArguments_Separate(m_private->settings, &collected, argc, argv);
  // removeHead hands over the string, so it is deleted once its text is copied into rest. Taking
  // from the head keeps the order of the list, and rest is appended to, not cleared.
  while (vqnString* argument = collected.removeHead()) {
    rest.push_back(argument->c_str());
    delete argument;
  }
  return aErrNone;
}
