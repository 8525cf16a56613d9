// Debug output: a printf-style formatter for UTF-16 format strings, one write per call to the
// sink (standard error or VBOARD_DEBUG_LOG, in UTF-8), plus the test capture.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "internal.h"
#include "platform/testing.h"
#include "utf/utf.h"
#include "vboard/board.h"

namespace platform {
namespace detail {
namespace {

struct Spec {
  bool left = false, zero = false, plus = false, space = false, alternate = false;
  int width = 0;
  int precision = -1;  // -1: none
  enum class Length { None, Short, Char, Long, LongLong, Size, Max, PtrDiff } length = Length::None;
};

void Pad(std::u16string& out, size_t n, char16_t c) {
  out.append(n, c);
}

// Places `body` (with `prefix` such as a sign or "0x") in the field the conversion asks for.
void EmitField(std::u16string& out, const Spec& s, std::u16string_view prefix,
               std::u16string_view body, bool numeric) {
  const size_t len = prefix.size() + body.size();
  const size_t width = s.width > 0 ? static_cast<size_t>(s.width) : 0;
  const size_t fill = width > len ? width - len : 0;
  if (s.left) {
    out += prefix;
    out += body;
    Pad(out, fill, u' ');
  } else if (s.zero && numeric) {
    out += prefix;
    Pad(out, fill, u'0');
    out += body;
  } else {
    Pad(out, fill, u' ');
    out += prefix;
    out += body;
  }
}

void EmitInteger(std::u16string& out, Spec s, bool negative, unsigned long long magnitude,
                 unsigned base, bool upper, std::u16string_view extraPrefix) {
  static const char kLower[] = "0123456789abcdef";
  static const char kUpper[] = "0123456789ABCDEF";
  const char* digits = upper ? kUpper : kLower;
  std::u16string body;
  while (magnitude != 0) {
    body.insert(body.begin(), static_cast<char16_t>(digits[magnitude % base]));
    magnitude /= base;
  }
  if (s.precision >= 0) {
    s.zero = false;  // a precision overrides the 0 flag, as in C
    if (body.size() < static_cast<size_t>(s.precision))
      body.insert(0, static_cast<size_t>(s.precision) - body.size(), u'0');
  } else if (body.empty()) {
    body = u"0";
  }
  std::u16string prefix;
  if (negative)
    prefix = u"-";
  else if (s.plus)
    prefix = u"+";
  else if (s.space)
    prefix = u" ";
  prefix += extraPrefix;
  EmitField(out, s, prefix, body, true);
}

long long SignedArg(const Spec& s, va_list& ap) {
  switch (s.length) {
    case Spec::Length::Char:
      return static_cast<signed char>(va_arg(ap, int));
    case Spec::Length::Short:
      return static_cast<short>(va_arg(ap, int));
    case Spec::Length::Long:
      return va_arg(ap, long);
    case Spec::Length::LongLong:
      return va_arg(ap, long long);
    case Spec::Length::Size:
    case Spec::Length::PtrDiff:
      return va_arg(ap, ptrdiff_t);
    case Spec::Length::Max:
      return static_cast<long long>(va_arg(ap, intmax_t));
    default:
      return va_arg(ap, int);
  }
}

unsigned long long UnsignedArg(const Spec& s, va_list& ap) {
  switch (s.length) {
    case Spec::Length::Char:
      return static_cast<unsigned char>(va_arg(ap, unsigned));
    case Spec::Length::Short:
      return static_cast<unsigned short>(va_arg(ap, unsigned));
    case Spec::Length::Long:
      return va_arg(ap, unsigned long);
    case Spec::Length::LongLong:
      return va_arg(ap, unsigned long long);
    case Spec::Length::Size:
    case Spec::Length::PtrDiff:
      return va_arg(ap, size_t);
    case Spec::Length::Max:
      return static_cast<unsigned long long>(va_arg(ap, uintmax_t));
    default:
      return va_arg(ap, unsigned);
  }
}

void EmitText(std::u16string& out, const Spec& s, std::u16string_view text) {
  if (s.precision >= 0 && text.size() > static_cast<size_t>(s.precision))
    text = text.substr(0, static_cast<size_t>(s.precision));
  EmitField(out, s, {}, text, false);
}

}  // namespace

std::u16string FormatDebug(const WideChar* format, va_list arguments) {
  std::u16string out;
  if (format == nullptr) return out;
  va_list ap;
  va_copy(ap, arguments);
  const WideChar* p = format;
  while (*p != 0) {
    if (*p != u'%') {
      out += *p++;
      continue;
    }
    const WideChar* start = p++;
    Spec s;
    for (;; ++p) {
      if (*p == u'-')
        s.left = true;
      else if (*p == u'0')
        s.zero = true;
      else if (*p == u'+')
        s.plus = true;
      else if (*p == u' ')
        s.space = true;
      else if (*p == u'#')
        s.alternate = true;
      else
        break;
    }
    if (*p == u'*') {
      s.width = va_arg(ap, int);
      if (s.width < 0) {
        s.left = true;
        s.width = -s.width;
      }
      ++p;
    } else {
      while (*p >= u'0' && *p <= u'9') s.width = s.width * 10 + (*p++ - u'0');
    }
    if (*p == u'.') {
      ++p;
      s.precision = 0;
      if (*p == u'*') {
        s.precision = va_arg(ap, int);
        if (s.precision < 0) s.precision = -1;
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') s.precision = s.precision * 10 + (*p++ - u'0');
      }
    }
    if (*p == u'h') {
      ++p;
      s.length = Spec::Length::Short;
      if (*p == u'h') {
        ++p;
        s.length = Spec::Length::Char;
      }
    } else if (*p == u'l') {
      ++p;
      s.length = Spec::Length::Long;
      if (*p == u'l') {
        ++p;
        s.length = Spec::Length::LongLong;
      }
    } else if (*p == u'z') {
      ++p;
      s.length = Spec::Length::Size;
    } else if (*p == u'j') {
      ++p;
      s.length = Spec::Length::Max;
    } else if (*p == u't') {
      ++p;
      s.length = Spec::Length::PtrDiff;
    } else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
      p += 3;
      s.length = Spec::Length::LongLong;
    }
    const WideChar conversion = *p;
    if (conversion == 0) {  // a lone '%' at the end stays as written
      out.append(start, p);
      break;
    }
    ++p;
    switch (conversion) {
      case u'%':
        out += u'%';
        break;
      case u'd':
      case u'i': {
        const long long v = SignedArg(s, ap);
        const unsigned long long magnitude =
            v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        EmitInteger(out, s, v < 0, magnitude, 10, false, {});
        break;
      }
      case u'u':
        EmitInteger(out, s, false, UnsignedArg(s, ap), 10, false, {});
        break;
      case u'x':
      case u'X': {
        const unsigned long long v = UnsignedArg(s, ap);
        const bool upper = conversion == u'X';
        EmitInteger(out, s, false, v, 16, upper,
                    s.alternate && v != 0 ? (upper ? u"0X" : u"0x") : u"");
        break;
      }
      case u'o':
        EmitInteger(out, s, false, UnsignedArg(s, ap), 8, false, {});
        break;
      case u'p': {
        const auto v = reinterpret_cast<uintptr_t>(va_arg(ap, void*));
        Spec ps = s;
        if (ps.precision < 0) ps.precision = static_cast<int>(sizeof(void*) * 2);
        EmitInteger(out, ps, false, v, 16, true, {});
        break;
      }
      case u'c':
      case u'C': {
        // %c of a wide format is a wide character; %hc and %C a narrow one.
        const int v = va_arg(ap, int);
        const bool narrow = (conversion == u'C') != (s.length == Spec::Length::Short);
        const char16_t c = narrow ? static_cast<char16_t>(static_cast<unsigned char>(v))
                                  : static_cast<char16_t>(v);
        EmitText(out, s, std::u16string_view(&c, 1));
        break;
      }
      case u's':
      case u'S': {
        // %s of a wide format is a wide string; %hs and %S a narrow (UTF-8) one; %ls wide.
        bool narrow = conversion == u'S';
        if (s.length == Spec::Length::Short) narrow = true;
        if (s.length == Spec::Length::Long) narrow = false;
        if (narrow) {
          const char* text = va_arg(ap, const char*);
          if (text == nullptr) text = "(null)";
          size_t n = std::strlen(text);
          if (s.precision >= 0 && n > static_cast<size_t>(s.precision))
            n = static_cast<size_t>(s.precision);
          EmitText(out, s, utf::Utf8ToUtf16Lossy({text, n}));
        } else {
          const WideChar* text = va_arg(ap, const WideChar*);
          if (text == nullptr) text = u"(null)";
          size_t n = 0;
          while (text[n] != 0 && (s.precision < 0 || n < static_cast<size_t>(s.precision))) ++n;
          EmitText(out, s, std::u16string_view(text, n));
        }
        break;
      }
      default:  // unknown conversion: shown as written
        out.append(start, p);
        break;
    }
  }
  va_end(ap);
  return out;
}

namespace {

struct Capture {
  std::mutex lock;
  bool active = false;
  std::vector<testing::CapturedWrite> writes;
};
Capture& TheCapture() {
  static Capture* capture = new Capture;
  return *capture;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void WriteToSink(const std::u16string& text) {
  const std::string utf8 = utf::Utf16ToUtf8Lossy(text);
  if (auto log = vboard::Setting("VBOARD_DEBUG_LOG"); log && !log->empty()) {
    const int fd = open(log->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const bool ok = WriteAll(fd, utf8);
      close(fd);
      if (ok) return;
    }
    // A log that cannot be written must not swallow the output: standard error takes it.
  }
  (void)WriteAll(STDERR_FILENO, utf8);
}

}  // namespace

void ResetDebugCapture() {
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> guard(c.lock);
  c.active = false;
  c.writes.clear();
}

}  // namespace detail

using namespace detail;

void DebugPrint(const WideChar* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::u16string text = FormatDebug(format, ap);
  va_end(ap);
  {
    Capture& c = TheCapture();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.active) c.writes.push_back({text, static_cast<uint64_t>(gettid())});
  }
  WriteToSink(text);
}

namespace testing {

void StartDebugCapture() {
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> guard(c.lock);
  c.active = true;
}

void StopDebugCapture() {
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> guard(c.lock);
  c.active = false;
}

std::vector<std::u16string> CapturedDebugWrites() {
  std::vector<std::u16string> texts;
  for (auto& w : CapturedDebugRecords()) texts.push_back(std::move(w.text));
  return texts;
}

std::vector<CapturedWrite> CapturedDebugRecords() {
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.writes;
}

void ClearDebugCapture() {
  Capture& c = TheCapture();
  std::lock_guard<std::mutex> guard(c.lock);
  c.writes.clear();
}

std::string CapturedDebugText() {
  std::u16string all;
  for (const auto& w : CapturedDebugWrites()) all += w;
  return utf::Utf16ToUtf8Lossy(all);
}

}  // namespace testing
}  // namespace platform
