// vqnStringIO: the text of tokenizer tokens.

#include <math.h>
#include <stdio.h>

#include "aKorvane2/vqnStringIO.h"

// Appends the written form of one token to the string, chosen by its kind; a null token changes
// nothing.
void vqnStringIO::concatToken(const aToken* token) {
  if (!token) return;
  // Text that is still empty gets no leading space.
  if (length() > 0 && (token->flags & aTokenFlagSpaceBefore)) *this += ' ';
  switch (token->kind) {
    case aTokenInteger:
      if (token->flags & aTokenFlagHex) {
        char text[16];
        // The cast prints negative values as two's complement: -1 gives 0xFFFFFFFF.
        snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(token->v.integer));
        *this += text;
      } else {
        *this += static_cast<int>(token->v.integer);
      }
      break;
    case aTokenFloat:
      if (token->flags & aTokenFlagNoFraction) {
        char text[64];
        // 3.0 gives "3.", with the point but no digit after it.
        snprintf(text, sizeof text, "%.0f.", static_cast<double>(truncf(token->v.floatValue)));
        *this += text;
      } else {
        *this += token->v.floatValue;
      }
      break;
    case aTokenIdentifier:
      *this += token->v.identifier;
      break;
    case aTokenSpecial:
      *this += token->v.special;
      break;
    case aTokenString:
      *this += '"';
      *this += token->v.string.text;
      *this += '"';
      break;
    // Other kinds add at most the space.
    default:
      break;
  }
}
