// The framework's exception family. Messages are Windows-1250 text.
#pragma once

#include <exception>
#include <string>

#include "platform/types.h"

namespace pelvar {

// Root of the family, carrying a message and a help context number that stays 0 until it is set.
// As it derives from std::exception, a handler for that type also takes the classes defined below.
class Exception : public std::exception {
 public:
  explicit Exception(AnsiString message = {}) : message_(std::move(message)) {}
  // The pointer leads into message_, so it holds only while this object lives and until SetMessage
  // replaces the text. The bytes are Windows-1250 and need converting before they go to UTF-8
  // output.
  const char* what() const noexcept override { return message_.c_str(); }
  const AnsiString& Message() const { return message_; }
  void SetMessage(AnsiString m) { message_ = std::move(m); }
  int HelpContext() const { return help_context_; }
  void SetHelpContext(int h) { help_context_ = h; }

 private:
  AnsiString message_;
  int help_context_ = 0;
};

// Defines a class that only inherits its base's constructors, so the classes differ by type alone
// and a handler for EStreamError also takes EReadError. A base must stand above the classes
// derived from it, as EIntError stands above EDivByZero.
#define PELVAR_EXCEPTION(Name, Base) \
  class Name : public Base {         \
   public:                           \
    using Base::Base;                \
  };

// The silent abort: handlers of the application ignore it.
PELVAR_EXCEPTION(EAbort, Exception)
PELVAR_EXCEPTION(EConvertError, Exception)
PELVAR_EXCEPTION(EIntError, Exception)
PELVAR_EXCEPTION(EIntOverflow, EIntError)
PELVAR_EXCEPTION(EDivByZero, EIntError)
PELVAR_EXCEPTION(ERangeError, EIntError)
PELVAR_EXCEPTION(EMathError, Exception)
PELVAR_EXCEPTION(EOverflow, EMathError)
PELVAR_EXCEPTION(EZeroDivide, EMathError)
PELVAR_EXCEPTION(EInvalidOp, EMathError)
PELVAR_EXCEPTION(EOutOfResources, Exception)
PELVAR_EXCEPTION(EResNotFound, Exception)
PELVAR_EXCEPTION(EOutOfMemory, Exception)
PELVAR_EXCEPTION(EDatabaseError, Exception)
PELVAR_EXCEPTION(EUpdateError, EDatabaseError)
PELVAR_EXCEPTION(EAssertionFailed, Exception)
PELVAR_EXCEPTION(EInvalidOperation, Exception)
PELVAR_EXCEPTION(EInvalidPointer, Exception)
PELVAR_EXCEPTION(EInvalidCast, Exception)
PELVAR_EXCEPTION(EVariantError, Exception)
PELVAR_EXCEPTION(EListError, Exception)
PELVAR_EXCEPTION(EStringListError, EListError)
PELVAR_EXCEPTION(EComponentError, Exception)
PELVAR_EXCEPTION(EInOutError, Exception)
PELVAR_EXCEPTION(EOSError, Exception)
PELVAR_EXCEPTION(EStreamError, Exception)
PELVAR_EXCEPTION(EFileStreamError, EStreamError)
PELVAR_EXCEPTION(EFCreateError, EFileStreamError)
PELVAR_EXCEPTION(EFOpenError, EFileStreamError)
PELVAR_EXCEPTION(EReadError, EStreamError)
PELVAR_EXCEPTION(EWriteError, EStreamError)
PELVAR_EXCEPTION(EIniFileException, Exception)
PELVAR_EXCEPTION(ERegistryException, Exception)

#undef PELVAR_EXCEPTION

// Raises the silent EAbort.
[[noreturn]] void Abort();

}  // namespace pelvar
