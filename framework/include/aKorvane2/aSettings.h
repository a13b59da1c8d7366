#ifndef AKORVANE2_ASETTINGS_H
#define AKORVANE2_ASETTINGS_H
// Class wrapper of a settings file with its own library reference. The
// getters return the aErr of the procedural getter and write their out
// value only on success.

#include <list>
#include <string>

#include "aSettingFile.h"

class aKV_EXPORT aSettings {
 public:
  // Raises vqnException when the library reference or the settings cannot
  // be made.
  explicit aSettings(const char* fileName);
  virtual ~aSettings();
  aSettings(const aSettings&) = delete;
  aSettings& operator=(const aSettings&) = delete;

  aErr getBool(const char* key, bool& value, bool defaultValue);
  aErr getInt32(const char* key, int& value, int defaultValue);
  aErr getUInt32(const char* key, unsigned int& value, unsigned int defaultValue);
  aErr getString(const char* key, char*& value, const char* defaultValue);
  aErr getFloat(const char* key, float& value, float defaultValue);
  aErr getIP4Address(const char* key, unsigned int& value, unsigned int defaultValue);
  aErr setKey(const char* key, const char* value);
  // Applies the arguments and appends the plain ones to rest.
  aErr separateArguments(int argc, const char** argv, std::list<std::string>& rest);

 private:
  struct Private;
  Private* m_private;
};

#endif
