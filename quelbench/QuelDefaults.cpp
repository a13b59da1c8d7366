/*
 * Checks the line word by word against the one accepted form and writes the value through
 * QSettings.
 */
#include "QuelDefaults.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QStringList>

bool defaults_run(const QString& commandLine, int timeoutMs) {
  const QStringList words = commandLine.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  // Words are split at spaces and quotes have no meaning, so a key with a space in it gives seven
  // words and is refused.
  if (words.size() != 6 || words[0] != QLatin1String("defaults") ||
      words[1] != QLatin1String("write") || words[4] != QLatin1String("-bool"))
    return false;
  bool value;
  if (words[5] == QLatin1String("YES") || words[5] == QLatin1String("TRUE"))
    value = true;
  else if (words[5] == QLatin1String("NO") || words[5] == QLatin1String("FALSE"))
    value = false;
  else
    return false;

  QElapsedTimer clock;
  clock.start();
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, words[2]);
  settings.setValue(words[3], value);
  settings.sync();  // writes the file now; a settings file is local and quick
  // A write that succeeds but takes longer than timeoutMs also counts as failed.
  return settings.status() == QSettings::NoError && clock.elapsed() <= timeoutMs;
}
