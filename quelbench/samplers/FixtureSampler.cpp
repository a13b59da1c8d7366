// Sampler of the custom test fixture: six digital pins, the device under
// test (input voltage, ID voltage, DIP switches), two LEDs and four buttons
// whose commands are stored on the fixture; and the conversion of a command
// between the text the user types (backslash escapes) and its bytes.

#include "Korvane-entity.h"
#include "Korvane-models.h"
#include "KorvaneError.h"
#include "QuelEngine.h"
#include "QuelTables.h"

namespace {

constexpr int kPins = 6;
constexpr int kSwitches = 4;
constexpr int kButtons = 4;
constexpr int kLeds = 2;
constexpr size_t kCommandReadLength = 256;

// Escape character and the byte it stands for.
struct Escape {
  char letter;
  uint8_t byte;
};
constexpr Escape kEscapes[] = {{'"', 0x22}, {'\'', 0x27}, {'?', 0x3F}, {'\\', 0x5C}, {'a', 0x07}, {'b', 0x08},
                               {'f', 0x0C}, {'n', 0x0A},  {'r', 0x0D}, {'t', 0x09},  {'v', 0x0B}};

}  // namespace

std::optional<size_t> QuelEngine::_convertStringToCharArray(const std::string& text, uint8_t* buffer,
                                                            size_t capacity) {
  size_t n = 0;
  auto put = [&](uint8_t b) {
    if (n >= capacity) return false;
    buffer[n++] = b;
    return true;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    uint8_t byte = static_cast<uint8_t>(c);
    if (c == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      const Escape* found = nullptr;
      for (const Escape& e : kEscapes) {
        if (e.letter == next) found = &e;
      }
      if (found) {
        byte = found->byte;
        ++i;
      } else {
        // Kept as it stands; the character after it is handled on its own.
        // The message shows that whole character: its UTF-8 continuation
        // bytes come with it.
        size_t end = i + 2;
        while (end < text.size() && end < i + 5 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) ++end;
        emit sig_messageForwarder(QString("invalid escape: \\") +
                                  QString::fromUtf8(text.data() + i + 1, static_cast<int>(end - i - 1)));
      }
    }
    if (!put(byte)) {
      emit sig_messageForwarder(QString("Command too long: it does not fit in %1 bytes").arg(capacity));
      return std::nullopt;
    }
  }
  return n;
}

std::string QuelEngine::_convertCharArrayToString(const uint8_t* data, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    const Escape* found = nullptr;
    for (const Escape& e : kEscapes) {
      if (e.byte == data[i]) found = &e;
    }
    if (found) {
      text += '\\';
      text += found->letter;
    } else {
      text += static_cast<char>(data[i]);
    }
  }
  return text;
}

void QuelEngine::_sampleDevice(aVsk9Fennick* model, Quel_DataStore* current, Quel_DataStore* requested,
                               const Quel_DataStore* base) {
  KorvaneError err(current->serialNumber, getString_deviceType(current->model, QString()), this, 0);

  if (requested) {
    _applyDigital(model->digital, kPins, requested, base, current, err, true, false);
    if (!requested->sameCustomDevice(*base) && requested->idVoltageChanged) {
      err.e(model->DUT.setIDVoltage(requested->dutIdVoltage), __LINE__,
            _callText("quel.DUT.setIDVoltage(%d);", requested->dutIdVoltage));
    }
    if (!requested->sameButtons(*base)) {
      for (int b = 0; b < kButtons; ++b) {
        const ButtonCommand_t& want = requested->button[b];
        // Send before set: a request with both runs the command stored before.
        if (want.sendRequest) {
          err.e(model->button[b].sendCommand(), __LINE__, _callText("quel.button[%d].sendCommand();", b));
        }
        if (want.setRequest) {
          const std::string text(want.command.c_str());  // up to the first NUL
          const std::optional<size_t> n = _convertStringToCharArray(text, commandBuffer, sizeof commandBuffer);
          if (n) {
            err.e(model->button[b].setCommand(commandBuffer, *n), __LINE__,
                  _callText("quel.button[%d].setCommand(%s);", b, text.c_str()));
          }
        }
      }
    }
    if (!requested->sameLedState(*base)) {
      for (int i = 0; i < kLeds; ++i) {
        if (requested->ledState[i] != base->ledState[i]) {
          err.e(model->LED[i].setState(requested->ledState[i]), __LINE__,
                _callText("quel.LED[%d].setState(%d);", i, requested->ledState[i]));
        }
      }
    }
    if (!_applySystem(model->system, requested, base, err)) return;
  }

  if (!_readDigitalConfigFirst(model->digital, kPins, current, err)) return;
  for (int d = 0; d < kSwitches; ++d) {
    err.e(model->DUT.getDIPSwitchState(static_cast<uint8_t>(d), &current->dipSwitchState[d]), __LINE__,
          _callText("quel.DUT.getDIPSwitchState(%d,&state);", d));
    if (err.atErrorLimit()) return;
  }
  err.e(model->DUT.getInputVoltage(&current->dutInputVoltage), __LINE__,
        "quel.DUT.getInputVoltage(&microvolts);");
  err.e(model->DUT.getIDVoltage(&current->dutIdVoltage), __LINE__, "quel.DUT.getIDVoltage(&microvolts);");
  if (err.atErrorLimit()) return;
  for (int b = 0; b < kButtons; ++b) {
    // A failed read leaves the length 0: the command shows empty.
    size_t length = 0;
    err.e(model->button[b].getCommand(commandBuffer, &length, kCommandReadLength), __LINE__,
          _callText("quel.button[%d].getCommand(&command);", b));
    current->button[b].command = _convertCharArrayToString(commandBuffer, length);
    if (err.atErrorLimit()) return;
  }
  for (int i = 0; i < kLeds; ++i) {
    err.e(model->LED[i].getState(&current->ledState[i]), __LINE__, _callText("quel.LED[%d].getState(&state);", i));
    if (err.atErrorLimit()) return;
  }
  if (!_readSystemTail(model->system, current, false, err)) return;
  _emitSample(current);
}
