#include "rds_decoder.h"

namespace fmradio {

namespace {
char Printable(int c) {
  return c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
}
}  // namespace

void DateOfModifiedJulianDay(int32_t mjd, int* year, int* month, int* day) {
  // Annex G of the RDS standard.
  const int yp = static_cast<int>((mjd - 15078.2) / 365.25);
  const int mp = static_cast<int>((mjd - 14956.1 - static_cast<int>(yp * 365.25)) / 30.6001);
  *day = mjd - 14956 - static_cast<int>(yp * 365.25) - static_cast<int>(mp * 30.6001);
  const int k = (mp == 14 || mp == 15) ? 1 : 0;
  *year = 1900 + yp + k;
  *month = mp - 1 - k * 12;
}

void RdsDecoder::Add(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  ++groups_;
  const int type = b >> 12;
  const bool versionB = (b & 0x0800) != 0;
  ++typeCounts_[static_cast<size_t>(type * 2 + (versionB ? 1 : 0))];
  pi_ = a;
  tp_ = (b & 0x0400) != 0;
  pty_ = (b >> 5) & 0x1F;

  if (type == 0 || (type == 15 && versionB)) ta_ = (b & 0x0010) != 0;
  if (type == 0) {
    const int segment = b & 0x03;
    ps_[static_cast<size_t>(segment * 2)] = Printable(d >> 8);
    ps_[static_cast<size_t>(segment * 2 + 1)] = Printable(d & 0xFF);
    psSegments_ = static_cast<uint8_t>(psSegments_ | 1u << segment);
  } else if (type == 2) {
    const int flag = (b >> 4) & 1;
    if (flag != rtFlag_ || versionB != rtVersionB_) {  // a new text
      rtFlag_ = flag;
      rtVersionB_ = versionB;
      rtSegments_ = 0;
      rtEnd_ = -1;
      rt_.fill(0);
    }
    const int segment = b & 0x0F;
    if (!versionB) {
      const char text[4] = {static_cast<char>(c >> 8), static_cast<char>(c & 0xFF),
                            static_cast<char>(d >> 8), static_cast<char>(d & 0xFF)};
      AddRadioText(segment * 4, 4, text);
    } else {
      const char text[2] = {static_cast<char>(d >> 8), static_cast<char>(d & 0xFF)};
      AddRadioText(segment * 2, 2, text);
    }
  } else if (type == 4 && !versionB) {
    const int32_t mjd = static_cast<int32_t>((b & 0x03) << 15 | c >> 1);
    RdsClockTime t;
    DateOfModifiedJulianDay(mjd, &t.year, &t.month, &t.day);
    t.hour = (c & 1) << 4 | d >> 12;
    t.minute = (d >> 6) & 0x3F;
    const int offset = d & 0x1F;
    t.offsetHalfHours = (d & 0x20) != 0 ? -offset : offset;
    clock_ = t;
  }
}

void RdsDecoder::AddRadioText(int first, int chars, const char* text) {
  for (int i = 0; i < chars && first + i < 64; ++i) {
    const int at = first + i;
    const char ch = text[i];
    if (ch == 0x0D) {
      if (rtEnd_ < 0 || at < rtEnd_) rtEnd_ = at;
      rt_[static_cast<size_t>(at)] = 0x0D;
    } else {
      rt_[static_cast<size_t>(at)] = Printable(static_cast<unsigned char>(ch));
    }
    rtSegments_ |= uint64_t{1} << at;
  }
}

bool RdsDecoder::RadioTextComplete() const {
  if (rtFlag_ < 0) return false;
  const int length = rtEnd_ >= 0 ? rtEnd_ : (rtVersionB_ ? 32 : 64);
  if (length == 0) return rtEnd_ == 0;
  const uint64_t needed = length == 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
  return (rtSegments_ & needed) == needed;
}

std::string RdsDecoder::RadioText() const {
  if (rtFlag_ < 0) return {};
  const int length = rtEnd_ >= 0 ? rtEnd_ : (rtVersionB_ ? 32 : 64);
  std::string text;
  for (int i = 0; i < length; ++i) {
    text += (rtSegments_ >> i & 1) ? rt_[static_cast<size_t>(i)] : '_';
  }
  if (rtEnd_ < 0) {  // no end mark: texts are padded with spaces to 64
    while (!text.empty() && text.back() == ' ') text.pop_back();
  }
  return text;
}

}  // namespace fmradio
