#include "platform/iconv_chars.h"

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <map>

#include "platform/iconv_cache.h"

namespace pelvar {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
constexpr size_t kFailed = static_cast<size_t>(-1);

struct TEncodingTraits {
  bool Known = false;
  bool Composing = false;   // a character is held back until the next one comes
  bool OneBytePerChar = true;
  std::bitset<256> Lead;    // bytes that alone are the start of a longer character
};

// Converts in[0..len) into out (UTF-16LE) with cd in its current state; the bytes consumed,
// the units written and whether the call failed (errno then tells why).
struct TStep {
  size_t Consumed = 0;
  uint32_t Units = 0;
  bool Failed = false;
  int Error = 0;
  char16_t Out[32] = {};  // the units written
};
TStep Step(iconv_t cd, const char* in, size_t len) {
  TStep st;
  char buf[64];
  char* ip = const_cast<char*>(in);
  size_t il = len;
  char* op = buf;
  size_t ol = sizeof buf;
  if (iconv(cd, &ip, &il, &op, &ol) == kFailed) {
    st.Failed = true;
    st.Error = errno;
  }
  st.Consumed = len - il;
  st.Units = static_cast<uint32_t>((sizeof buf - ol) / 2);
  for (uint32_t u = 0; u < st.Units && u < 32; ++u)
    st.Out[u] = static_cast<char16_t>(static_cast<uint8_t>(buf[2 * u]) | (static_cast<uint8_t>(buf[2 * u + 1]) << 8));
  return st;
}

uint32_t Flush(iconv_t cd) {
  char buf[64];
  char* op = buf;
  size_t ol = sizeof buf;
  iconv(cd, nullptr, nullptr, &op, &ol);
  return static_cast<uint32_t>((sizeof buf - ol) / 2);
}

void Reset(iconv_t cd) { iconv(cd, nullptr, nullptr, nullptr, nullptr); }

// What the library does with each byte alone, found once per encoding and thread.
const TEncodingTraits& Traits(const std::string& encoding) {
  thread_local std::map<std::string, TEncodingTraits> known;
  auto it = known.find(encoding);
  if (it != known.end()) return it->second;
  TEncodingTraits t;
  iconv_t cd = CachedIconv("UTF-16LE", encoding);
  if (cd != kNoConverter) {
    t.Known = true;
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      Reset(cd);
      const TStep one = Step(cd, &c, 1);
      if (one.Failed && one.Consumed == 0 && one.Error == EINVAL) t.Lead.set(static_cast<size_t>(b));
      if (one.Failed && one.Consumed == 0 && one.Error == EILSEQ) continue;  // a byte it cannot read
      // A character that comes out only with the flush waits for a mark that may combine with it.
      if (!one.Failed && one.Consumed == 1 && one.Units == 0 && Flush(cd) == 1) {
        t.Composing = true;
        continue;
      }
      if (one.Failed || one.Units + Flush(cd) != 1) t.OneBytePerChar = false;
    }
    if (t.Composing) t.OneBytePerChar = false;
  }
  return known.emplace(encoding, t).first->second;
}

}  // namespace

bool IconvOneBytePerChar(const std::string& encoding) { return Traits(encoding).OneBytePerChar; }

bool IconvLeadByte(const std::string& encoding, uint8_t b) { return Traits(encoding).Lead.test(b); }

std::vector<TIconvChar> IconvChars(const std::string& encoding, std::string_view s) {
  std::vector<TIconvChar> out;
  const TEncodingTraits& t = Traits(encoding);
  if (!t.Known || t.OneBytePerChar) {
    out.assign(s.size(), TIconvChar{1, 1});
    return out;
  }
  iconv_t cd = CachedIconv("UTF-16LE", encoding);
  const size_t n = s.size();
  // The character held back by a composing encoding (its index), and the bytes read that gave
  // nothing yet in another encoding (a shift sequence, given to the next character).
  int64_t held = -1;
  uint32_t pending = 0;
  // A second converter, opened when first needed, reads a character from the initial state.
  iconv_t fresh = kNoConverter;
  struct TCloser {
    iconv_t& cd;
    ~TCloser() {
      if (cd != kNoConverter) iconv_close(cd);
    }
  } closer{fresh};
  // Whether the character's bytes from the initial state give the same units: the bytes
  // before it then returned to that state and close the run before them.
  auto reads_alike = [&](const char* p, uint32_t bytes, const TStep& st) {
    if (fresh == kNoConverter) fresh = iconv_open("UTF-16LE", encoding.c_str());
    if (fresh == kNoConverter) return false;
    Reset(fresh);
    const TStep alone = Step(fresh, p, bytes);
    return !alone.Failed && alone.Consumed == bytes && alone.Units == st.Units && st.Units <= 32 &&
           std::equal(st.Out, st.Out + st.Units, alone.Out);
  };
  size_t i = 0;
  auto add = [&](uint32_t bytes, uint32_t units, const TStep& st) {
    const char16_t first = units > 0 ? st.Out[0] : 0;
    if (!t.Composing) {
      if (units == 0) {
        pending += bytes;
      } else {
        if (pending > 0 && !out.empty() && reads_alike(s.data() + i, bytes, st)) {
          out.back().Bytes += pending;
          pending = 0;
        }
        out.push_back(TIconvChar{pending + bytes, units, first});
        pending = 0;
      }
      return;
    }
    if (held >= 0 && units == 0) {  // combined into the held character
      out[static_cast<size_t>(held)].Bytes += bytes;
      return;
    }
    char16_t own_first = first;
    if (held >= 0) {  // the held character came out first
      if (out[static_cast<size_t>(held)].Units == 0) out[static_cast<size_t>(held)].First = first;
      out[static_cast<size_t>(held)].Units += 1;
      --units;
      held = -1;
      own_first = units > 0 && units < 32 ? st.Out[1] : 0;
    }
    out.push_back(TIconvChar{bytes, units, own_first});
    if (units == 0) held = static_cast<int64_t>(out.size()) - 1;
  };
  while (i < n) {
    // The shortest run of bytes from i that the library reads as a whole character.
    size_t k = 1;
    TStep st;
    for (;;) {
      st = Step(cd, s.data() + i, k);
      if (st.Consumed == 0 && st.Failed && st.Error == EINVAL && i + k < n && k < 16) {
        ++k;
        continue;
      }
      break;
    }
    if (st.Consumed == 0) {
      // A byte it cannot read: one character, as "?".
      out.push_back(TIconvChar{pending + 1, 1, u'?'});
      pending = 0;
      ++i;
      continue;
    }
    add(static_cast<uint32_t>(st.Consumed), st.Units, st);
    i += st.Consumed;
  }
  const uint32_t last = Flush(cd);
  if (held >= 0) {
    out[static_cast<size_t>(held)].Units += last;
  } else if (last > 0 && !out.empty()) {
    out.back().Units += last;
  }
  if (pending > 0) {
    if (out.empty())
      out.push_back(TIconvChar{pending, 0});
    else
      out.back().Bytes += pending;
  }
  return out;
}

}  // namespace pelvar
