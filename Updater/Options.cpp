// The updater's option grammar: exact or unambiguously shortened option
// texts, values attached with "=" or in the next word, options in error
// skipped silently, later values replacing earlier ones.

#include "Options.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "Log.h"

// FindOption scans these rows in order up to the null text, and case matters: "-b" takes a value
// while "-B" is a command. A new row also needs a branch in ApplyOption, which otherwise accepts
// the option and changes nothing. A row sharing its beginning with another makes that shortened
// form ambiguous.
const OptionRow g_rgOptions[] = {
    {"-B", OPTION_COMMAND, false},  {"-D", OPTION_COMMAND, false}, {"-G", OPTION_COMMAND, false},
    {"-I", OPTION_COMMAND, false},  {"-U", OPTION_COMMAND, false}, {"-OVERRIDE", OPTION_COMMAND, false},
    {"-N", OPTION_COMMAND, false},  {"-Y", OPTION_COMMAND, false}, {"-C", OPTION_COMMAND, false},
    {"-h", OPTION_HELP, false},     {"-H", OPTION_HELP, false},    {"-X", OPTION_VALUE, true},
    {"-Z", OPTION_VALUE, true},     {"-b", OPTION_VALUE, true},    {"-d", OPTION_VALUE, true},
    {"-t", OPTION_VALUE, true},     {"-f", OPTION_VALUE, true},    {"-r", OPTION_VALUE, true},
    {"-s", OPTION_VALUE, true},     {"-o", OPTION_VALUE, true},    {"-e", OPTION_VALUE, true},
    {"-l", OPTION_VALUE, true},     {"-k", OPTION_VALUE, true},    {"-u", OPTION_VALUE, true},
    {"--help", OPTION_HELP, false}, {nullptr, 0, false},
};

namespace {

// The row the option text selects: an exact match, else the only row that
// begins with it; null when none or several do.
const OptionRow* FindOption(const std::string& option) {
  const OptionRow* prefixed = nullptr;
  int prefixCount = 0;
  for (const OptionRow* row = g_rgOptions; row->text != nullptr; row++) {
    if (option == row->text) return row;
    // Equal texts returned above, so just longer rows count here. "-O" fits "-OVERRIDE" alone and
    // selects it, whereas "-" begins every row and selects none.
    if (strlen(row->text) > option.size() && strncmp(row->text, option.c_str(), option.size()) == 0) {
      prefixed = row;
      prefixCount++;
    }
  }
  return prefixCount == 1 ? prefixed : nullptr;
}

// The empty text needs its own test, because a search for a forbidden character finds none in it
// and it would pass as a number.
bool AllOf(const std::string& text, const char* allowed) {
  if (text.empty()) return false;
  return text.find_first_not_of(allowed) == std::string::npos;
}

// The low 32 bits of a number written in the given base with valid digits.
uint32_t Low32(const std::string& digits, unsigned base) {
  uint32_t value = 0;
  for (char c : digits) {
    // Setting bit 0x20 turns 'A' into 'a', so both give 10. Other characters would yield nonsense,
    // which is why callers check with AllOf first.
    unsigned digit = c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
    value = value * base + digit;  // wraps: the low bits are kept
  }
  return value;
}

const char* const kHexDigits = "0123456789ABCDEFabcdef";
const char* const kDecimalDigits = "0123456789";

// -d and -r: optional "0x" prefix, then hexadecimal digits of a non-zero
// value. False (and 0 stored) otherwise.
bool ParseSerial(const std::string& value, uint32_t* serial, const char* prefixNotice, const char* errorFormat) {
  std::string rest = value;
  // A value shorter than two characters simply compares unequal. A bare "0x" leaves nothing behind
  // the prefix and is then refused as empty.
  if (rest.compare(0, 2, "0x") == 0 || rest.compare(0, 2, "0X") == 0) {
    Log::FPrintf(stdout, Log::DEBUG_Updater, "%s", prefixNotice);
    rest = rest.substr(2);
  }
  *serial = AllOf(rest, kHexDigits) ? Low32(rest, 16) : 0;
  // One test covers bad digits, an empty text and zero, as 0 means "none given" in Parameters. It
  // also refuses "100000000", whose low 32 bits are 0.
  if (*serial == 0) {
    Log::FPrintf(stderr, 0, errorFormat, rest.c_str());
    return false;
  }
  return true;
}

// Unlike ParseSerial this reports nothing: text with other characters becomes 0. For -b the round
// trip through a number also drops leading zeros, so "0042" is stored as "42".
uint32_t ParseDecimal(const std::string& value) { return AllOf(value, kDecimalDigits) ? Low32(value, 10) : 0; }

// One option with its value (if it takes one); false for a parse error.
bool ApplyOption(const OptionRow& row, const std::string& value, Parameters* p) {
  // The row's full text is compared, not what the user typed, so shortened options reach the same
  // branch. Command bits are or-ed together, which lets one command line request several commands.
  const std::string text = row.text;
  if (text == "-B") p->commands |= CMD_LIST_BUILDS;
  else if (text == "-D") p->commands |= CMD_DISCOVER;
  else if (text == "-G") p->commands |= CMD_GET_BUILD;
  else if (text == "-I") p->commands |= CMD_INFO;
  else if (text == "-U") p->commands |= CMD_UPDATE;
  else if (text == "-OVERRIDE") p->overrideModelCheck = true;
  else if (text == "-N") p->commands |= CMD_NXP_ID;
  else if (text == "-C") p->commands |= CMD_CHECK;
  else if (text == "-Y") {
    Log::FPrintf(stderr, 0, "ERROR: Unhandled command: [%s]\n", row.text);
    return false;
  } else if (text == "-X") {
    p->debugMaskGiven = true;
    // The base is chosen here rather than by strtoul, so "010" means ten and not octal eight.
    const bool hex = value.compare(0, 2, "0x") == 0 || value.compare(0, 2, "0X") == 0;
    char* end = nullptr;
    p->debugMask = static_cast<uint32_t>(strtoul(value.c_str(), &end, hex ? 16 : 10));
    if (end != nullptr && *end != '\0') {
      Log::FPrintf(stderr, 0, "ERROR: Invalid format for \"%s\" parameter, unprocessed characters [%s]\n", row.text,
                   end);
    } else {
      Log::ActivatePackage(p->debugMask);
    }
  } else if (text == "-Z") p->commands |= CMD_NONE;
  else if (text == "-b") p->buildNumber = std::to_string(ParseDecimal(value));
  else if (text == "-d") {
    return ParseSerial(value, &p->serialNumber, "Discarding '0x' serial number prefix\n",
                       "ERROR: Invalid serial number obtained from argument [%s]\n");
  } else if (text == "-r") {
    return ParseSerial(value, &p->routerSerialNumber, "Discarding '0x' router serial number prefix\n",
                       "ERROR: Invalid router serial number obtained from argument [%s]\n");
  } else if (text == "-t") {
    p->transportGiven = true;
    // Only the beginning is compared, and case counts: "TCP" and "TCPIP" both select TCPIP, "tcp"
    // is an error.
    if (value.compare(0, 3, "USB") == 0) p->transport = USB;
    else if (value.compare(0, 3, "TCP") == 0) p->transport = TCPIP;
    else if (value.compare(0, 7, "RECOVER") == 0) p->transport = RECOVER;
    else {
      p->transport = 0;
      Log::FPrintf(stderr, 0, "ERROR: invalid transport type:[%s]\nMust be one of the following: USB, TCPIP, RECOVER\n",
                   value.c_str());
      return false;
    }
  } else if (text == "-f") p->birdFile = value;
  else if (text == "-s") p->serialPort = value;
  else if (text == "-o") p->baudRate = ParseDecimal(value);
  else if (text == "-e") p->echoBytes = true;
  else if (text == "-l") p->historyMessage = value;
  else if (text == "-u") p->serverUrl = value;
  // -k: accepted; no command uses its value.
  return true;
}

}  // namespace

// Reads the words once from left to right, applying each option at once and sorting the words into
// two lists, from which argv is rewritten at the end. An error does not stop the reading; it only
// turns the final result into 1.
int get_params(int argc, char** argv, Parameters* p) {
  *p = Parameters();
  if (argc < 1 || argv == nullptr) return 0;
  const char* path = argv[0] != nullptr ? argv[0] : "";
  const char* name = path;
  for (const char* c = path; *c != '\0'; c++) {
    if (*c == '/' || *c == '\\') name = c + 1;
  }
  p->programName = name;

  // Both lists hold the pointers from argv, so its slots can be overwritten later without losing a
  // word.
  std::vector<char*> options;  // option words and their values, in order
  std::vector<char*> others;   // words neither options nor values
  bool failed = false;
  for (int i = 1; i < argc; i++) {
    char* word = argv[i];
    if (word[0] != '-') {
      others.push_back(word);
      continue;
    }
    // Listed before it is looked up, so an unknown or skipped option still moves to the front.
    options.push_back(word);
    std::string option = word;
    std::string value;
    // The first "=" splits the word and later ones belong to the value: "-l=a=b" gives "-l" and
    // "a=b".
    const size_t equals = option.find('=');
    const bool attached = equals != std::string::npos;
    if (attached) {
      value = option.substr(equals + 1);
      option.resize(equals);
    }
    const OptionRow* row = FindOption(option);
    if (row == nullptr) continue;  // unknown: skipped silently
    if (row->id == OPTION_HELP) {
      if (attached) continue;
      // Help leaves at once: argv keeps its order, later words are not read, and an earlier error
      // no longer counts in the result. Bits set by earlier options stay.
      p->commands |= CMD_HELP;
      p->helpRequested = true;
      return 0;
    }
    if (row->takesValue && !attached) {
      // A next word starting with "-" is never taken as the value; it is read as an option in the
      // next round. Such a value has to be attached, as in "-l=-5".
      if (i + 1 >= argc || argv[i + 1][0] == '-') continue;  // missing value: skipped
      // Advancing i keeps the value from being read again as a plain word, and listing it right
      // behind its option keeps the pair together in argv.
      value = argv[++i];
      options.push_back(argv[i]);
    } else if (!row->takesValue && attached) {
      continue;  // unexpected value: skipped
    }
    if (!ApplyOption(*row, value, p)) failed = true;
  }

  // Slot 0 keeps the program path. Each other word is in exactly one list, so the slots come out
  // even: "up file -b 7" becomes "up -b 7 file".
  int slot = 1;
  for (char* word : options) argv[slot++] = word;
  for (char* word : others) argv[slot++] = word;

  // Logged after the loop, so a mask given with -X on this same command line already applies.
  Log::FPrintf(stdout, Log::DEBUG_APP, "\nApplication parameters:[%s]\n", p->programName.c_str());
  for (int i = 0; i < argc; i++) Log::FPrintf(stdout, Log::DEBUG_APP, "\t[%s]\n", argv[i]);
  return failed ? 1 : 0;
}
