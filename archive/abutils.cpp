/*
 * Serves an archive program with path arithmetic, file searches, file and disk queries, and
 * conversions between date and attribute formats. Names arrive in code page 1250 with either
 * separator; the disk functions turn them into forward-slash form and then into the disk's own
 * bytes just before a system call. Searches keep both forms of a name, because the conversion can
 * lose letters. The date functions pass between Unix seconds, the framework's day count and packed
 * DOS stamps, and share their unpacking step. Failures come back as an errno value, as -1 or 0, or
 * as an exception, depending on the function.
 */
#include "archive/abutils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <utility>

#include "archive/abexcept.h"
#include "platform/codepage.h"
#include "platform/streams.h"

namespace pelvar {

namespace {

constexpr double kUnixEpoch = 25569.0;  // 1970-01-01 as a framework date
// Being 64-bit, it lifts the products of days and seconds below into 64-bit arithmetic.
constexpr int64_t kSecondsPerDay = 86400;

bool HasWild(const AnsiString& s) { return s.find_first_of("*?") != AnsiString::npos; }

// Splits a disk path after its last separator: ("dir/", "name").
void SplitDisk(const AnsiString& path, AnsiString& dir, AnsiString& name) {
  // The separators are unified first, so a backslash splits as well. A path ending in a separator
  // gives an empty name.
  const AnsiString p = AbDiskPath(path);
  const size_t pos = p.rfind('/');
  if (pos == AnsiString::npos) {
    dir.clear();
    name = p;
  } else {
    dir = p.substr(0, pos + 1);
    name = p.substr(pos + 1);
  }
}

// Letters outside a-z stay as they are, so accented letters still compare case-sensitively in the
// searches built on this.
AnsiString UpperAscii(AnsiString s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The framework's attributes of an entry, from its POSIX status.
int32_t AttrOf(const std::string& sys_path, const AnsiString& name) {
  // stat follows links, so a link to a directory counts as a directory. Only when that fails does
  // lstat tell a dangling link from a path that is gone, which gives -1.
  struct stat st;
  int32_t attr = 0;
  if (stat(sys_path.c_str(), &st) != 0) {
    if (lstat(sys_path.c_str(), &st) != 0) return -1;
    attr = AbFaSysFile;  // a dangling link
  } else {
    attr = AbUnixModeToDosAttr(static_cast<int32_t>(st.st_mode));
    if (S_ISREG(st.st_mode)) attr |= AbFaArchive;
  }
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") attr |= AbFaHidden;
  return attr;
}

// A directory search in the framework's manner: entries of a directory whose attributes
// pass the filter (hidden, system, volume and directory entries only when asked for).
// Each entry comes with the disk's own name and the code page 1250 form of it.
struct FoundEntry {
  AnsiString name;   // code page 1250 ("?" for a letter it lacks)
  std::string sys;   // the disk's own bytes
  int32_t attr;
  bool fits;         // name names this entry
};
// An unreadable or missing directory gives an empty list, not an error.
std::vector<FoundEntry> ListSysDir(const std::string& sys_dir, int32_t filter) {
  std::vector<FoundEntry> out;
  DIR* d = opendir(sys_dir.empty() ? "." : sys_dir.c_str());
  if (!d) return out;
  // Only these four attributes can keep an entry out, and each does so when the filter lacks it.
  // Plain files therefore pass every filter, even one that asks for AbFaDirectory alone.
  const int32_t exclude = ~filter & (AbFaHidden | AbFaSysFile | AbFaVolumeID | AbFaDirectory);
  const std::string prefix = sys_dir.empty() ? std::string() : sys_dir.back() == '/' ? sys_dir : sys_dir + "/";
  while (dirent* e = readdir(d)) {
    const std::string sys = e->d_name;
    if (sys == "." || sys == "..") continue;
    const AnsiString name = Utf8ToAnsi(sys);
    const int32_t attr = AttrOf(prefix + sys, name);
    if (attr < 0 || (attr & exclude) != 0) continue;
    // The last field converts the name back and compares it with the disk's bytes. A letter
    // replaced by "?" does not survive the round trip, so such an entry is marked as not reachable
    // by its code page name.
    out.push_back({name, sys, attr, AnsiToUtf8(name) == sys});
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const FoundEntry& a, const FoundEntry& b) {
    // readdir gives no fixed order, so sorting makes results repeatable. Different disk names can
    // share one converted name, and the raw bytes then settle their order.
    return a.name != b.name ? a.name < b.name : a.sys < b.sys;
  });
  return out;
}
std::vector<FoundEntry> ListDir(const AnsiString& dir, int32_t filter) {
  return ListSysDir(dir.empty() ? std::string() : AbSysPath(dir), filter);
}

// The directories a walk is inside, by their identity on disk.
using TDirChain = std::vector<std::pair<dev_t, ino_t>>;

// The search of AbFindFiles in one directory (dir and sys_dir empty or ending in '/'),
// then in its sub-directories. A directory the walk is already inside (reached again
// through a link to it or to a folder above it) is not walked again: the walk would
// never end, and take every file once more at each turn.
void FindIn(const AnsiString& dir, const std::string& sys_dir, bool fits, const AnsiString& name,
            int32_t attributes, bool recurse, bool literal, std::vector<TAbFoundFile>& list,
            TDirChain& inside) {
  struct stat here;
  if (::stat(sys_dir.empty() ? "." : sys_dir.c_str(), &here) == 0) {
    const auto id = std::make_pair(here.st_dev, here.st_ino);
    // This return comes before anything is pushed and before the guard below exists, so the chain
    // stays balanced.
    if (std::find(inside.begin(), inside.end(), id) != inside.end()) return;
    inside.push_back(id);
  } else {
    // A directory that cannot be examined still gets a placeholder, because the guard below pops
    // one element whatever was pushed.
    inside.emplace_back(0, 0);
  }
  // Removes this directory from the chain on each way out, exceptions included. The chain thus
  // holds only the directories above the current one, and a folder reachable by two separate
  // routes is still walked on both.
  struct Leave {
    TDirChain& chain;
    ~Leave() { chain.pop_back(); }
  } leave{inside};
  const std::vector<FoundEntry> entries = ListSysDir(sys_dir, attributes);
  const AnsiString upper = UpperAscii(name);
  // An entry of exactly the mask's name is what the mask names here: "*" and "?" in
  // it are its letters, and a name in other letter case is another file.
  const bool has_exact = std::any_of(entries.begin(), entries.end(),
                                     [&](const FoundEntry& e) { return e.fits && e.name == name; });
  for (const FoundEntry& e : entries) {
    bool match;
    if (has_exact)
      match = e.fits && e.name == name;
    else if (literal)
      match = e.fits && UpperAscii(e.name) == upper;
    else
      match = AbWildMatch(UpperAscii(e.name), 1, upper, 1);
    // The fits flag is passed down the tree: one directory whose name does not convert back makes
    // the names of all results below it unusable for reopening, though their disk bytes still
    // work.
    if (match) list.push_back({dir + e.name, sys_dir + e.sys, fits && e.fits});
  }
  if (!recurse) return;
  // A second listing is needed because the first follows the caller's filter and may lack
  // directories. Hidden directories are left out here whatever attributes says, and since plain
  // files pass the filter too, the attribute is tested again.
  for (const FoundEntry& e : ListSysDir(sys_dir, AbFaDirectory)) {
    if (e.attr & AbFaDirectory)
      FindIn(dir + e.name + "/", sys_dir + e.sys + "/", fits && e.fits, name, attributes, true, literal, list, inside);
  }
}

// An unset or empty TMPDIR falls back to /tmp.
AnsiString TempDirectory() {
  const char* t = std::getenv("TMPDIR");
  AnsiString dir = (t && *t) ? Utf8ToAnsi(t) : AnsiString("/tmp");
  return dir;
}

// An empty directory stays empty; adding a slash would turn the current directory into the root.
AnsiString WithSlash(AnsiString dir) {
  dir = AbDiskPath(dir);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// Expects 0 to 86399 seconds. For example, 3661 gives 1, 1 and 1.
void DecodeTimeOfDay(int64_t secs, int& h, int& m, int& s) {
  h = static_cast<int>(secs / 3600);
  m = static_cast<int>(secs / 60 % 60);
  s = static_cast<int>(secs % 60);
}

}  // namespace

// --- Lock ---

bool AbIsMultiThread() {
  // Linux reports the thread count on a line beginning "Threads:"; the 8 below skips that label,
  // and atoi skips the blanks after it. If the status cannot be read, the process counts as
  // single-threaded.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8) > 1;
  }
  return false;
}

// Gives back each acquisition still counted, so the section is not left locked when the object
// goes.
TAbPadLock::~TAbPadLock() {
  while (count_ > 0) SetHeld(false);
}

// The section is locked only if the process has several threads at that moment. count_ records the
// locks really taken, so a release after a skipped lock does nothing, even if threads were started
// in between.
void TAbPadLock::SetHeld(bool Value) {
  if (Value) {
    if (AbIsMultiThread()) {
      section_.lock();
      ++count_;
    }
  } else if (count_ > 0) {
    // The count is changed while the section is still held, matching the increment that follows
    // lock(). Swapping these lines would let another thread change count_ at the same time.
    --count_;
    section_.unlock();
  }
}

// --- Paths and names ---

AnsiString AbWithTrailingBackslash(const AnsiString& S) {
  // An empty path stays empty, since a lone backslash would mean the root. "C:" also stays, since
  // "C:\" would name the drive's root and not its current directory.
  if (S.empty() || S.back() == '\\' || S.back() == ':') return S;
  return S + '\\';
}

// The zero-based index returned is also the number of characters before that backslash, so it can
// serve directly as a substr length. With fewer than N backslashes the whole length is returned.
int32_t AbNthBackslashEnd(const AnsiString& S, int32_t N) {
  int32_t found = 0;
  for (size_t i = 0; i < S.size(); ++i) {
    if (S[i] == '\\' && ++found == N) return static_cast<int32_t>(i);
  }
  return static_cast<int32_t>(S.size());
}

// Gives 2 for a path with a drive, a doubled backslash or a leading slash, 1 for a relative path
// with directories, and 0 for a bare name. The order of the tests matters, since the first kind
// usually contains separators as well.
int32_t AbPathKind(const AnsiString& S) {
  if (S.find(':') != AnsiString::npos || S.find("\\\\") != AnsiString::npos) return 2;
  if (!S.empty() && S[0] == '/') return 2;  // an absolute POSIX path
  if (S.find_first_of("\\/") != AnsiString::npos) return 1;
  return 0;
}

void AbSplitPath(const AnsiString& Path, AnsiString& Drive, AnsiString& Dir, AnsiString& Name) {
  // Working on a copy lets Path be the same variable as one of the outputs.
  AnsiString p = Path;
  AbToBackslashes(p);
  const size_t last = p.find_last_of("\\:");
  if (last == AnsiString::npos) {
    Dir.clear();
    Name = p;
  } else {
    Dir = p.substr(0, last + 1);
    Name = p.substr(last + 1);
  }
  Drive.clear();
  if (Dir.find("\\\\") != AnsiString::npos) {
    // The fourth backslash ends the share part: in "\\srv\share\dir\" it stands at index 11, so
    // Drive becomes "\\srv\share" and Dir "dir\".
    const size_t n = static_cast<size_t>(AbNthBackslashEnd(Dir, 4));
    Drive = Dir.substr(0, n);
    Dir = n < Dir.size() ? Dir.substr(n + 1) : AnsiString();
  } else {
    const size_t colon = Dir.find(':');
    if (colon != AnsiString::npos) {
      Drive = Dir.substr(0, colon + 1);
      Dir = Dir.substr(colon + 1);
      // The separator after the colon belongs to neither part: "C:\dir\a.txt" gives "C:", "dir\"
      // and "a.txt". Without a drive a leading backslash stays in Dir.
      if (!Dir.empty() && Dir[0] == '\\') Dir.erase(0, 1);
    }
  }
}

// Appends to List without clearing it. One trailing backslash is ignored, but a doubled one inside
// yields an empty item: "a\\b" adds "a", "" and "b".
void AbSplitDirs(const AnsiString& Dir, TStrings& List) {
  AnsiString d = Dir;
  if (!d.empty() && d.back() == '\\') d.pop_back();
  if (d.empty()) return;
  size_t start = 0;
  while (true) {
    const size_t pos = d.find('\\', start);
    if (pos == AnsiString::npos) {
      List.Add(d.substr(start));
      return;
    }
    List.Add(d.substr(start, pos - start));
    start = pos + 1;
  }
}

// Works on the front of a path in backslash form only: "..\..\a" becomes "a". Forward slashes have
// to be converted beforehand.
void AbDropParentRefs(AnsiString& Path) {
  while (Path.rfind("..\\", 0) == 0) Path.erase(0, 3);
}

// The result has backslashes throughout, because AbSplitPath converts the separators even when
// there is no drive to drop.
void AbDropDrive(AnsiString& Path) {
  AnsiString drive, dir, name;
  AbSplitPath(Path, drive, dir, name);
  Path = dir + name;
}

void AbToForwardSlashes(AnsiString& Path) {
  for (char& c : Path) {
    if (c == '\\') c = '/';
  }
}

void AbToBackslashes(AnsiString& Path) {
  for (char& c : Path) {
    if (c == '/') c = '\\';
  }
}

AnsiString AbSpanVolumeName(const AnsiString& FileName, int32_t Number) {
  // The extension starts at the last dot after the last separator.
  const size_t sep = FileName.find_last_of("\\/:");
  // A dot before the last separator belongs to a directory name, so "v1.2/data" counts as having
  // no extension.
  size_t dot = FileName.rfind('.');
  if (dot != AnsiString::npos && sep != AnsiString::npos && dot < sep) dot = AnsiString::npos;
  char digits[8];
  // The double remainder brings negative numbers into 0 to 99 as well: 100 gives "00" and -1 gives
  // "99". That also keeps the text within the buffer.
  std::snprintf(digits, sizeof digits, "%.2d", static_cast<int>(((Number % 100) + 100) % 100));
  if (dot == AnsiString::npos) return FileName + "." + digits;
  // Only the first letter of the extension is kept, followed by the two digits: "name.zip" with
  // number 1 becomes "name.z01". A name without an extension gets ".01" appended.
  AnsiString ext = ".";
  if (dot + 1 < FileName.size()) ext += FileName[dot + 1];
  return FileName.substr(0, dot) + ext + digits;
}

// Resolves "." and ".." by text alone, without asking the disk. "a//b/../c/" becomes "a/c/", and
// "a/../../b" becomes "../b", as steps above the start are counted and put back in front. Leading
// separators are lost; AbCanonicalPath keeps them.
AnsiString AbCanonicalName(const AnsiString& Name) {
  std::vector<AnsiString> parts;
  size_t up = 0;  // ".." steps above the start
  size_t start = 0;
  while (start <= Name.size()) {
    size_t end = Name.find_first_of("/\\", start);
    if (end == AnsiString::npos) end = Name.size();
    const AnsiString part = Name.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty())
        parts.pop_back();
      else
        ++up;
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  AnsiString out;
  for (size_t i = 0; i < up; ++i) out += out.empty() ? ".." : "/..";
  for (const AnsiString& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  if (!out.empty() && !Name.empty() && (Name.back() == '/' || Name.back() == '\\')) out += '/';
  return out;
}

AnsiString AbCanonicalPath(const AnsiString& Name) {
  // When the name is empty or all separators, the search returns npos; min turns that into the
  // full length, so the second part is simply empty.
  const size_t lead = std::min(Name.find_first_not_of("/\\"), Name.size());
  return Name.substr(0, lead) + AbCanonicalName(Name.substr(lead));
}

bool AbSameName(const AnsiString& A, const AnsiString& B) {
  // Separators and "." or ".." steps are levelled out before the comparison, so "A/./b" equals
  // "a\B". Letter case is ignored for a-z only.
  const AnsiString a = AbCanonicalName(A), b = AbCanonicalName(B);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Positions count from 1, and the comparison is case-sensitive, so callers convert both sides to
// capitals first. "*" tries each remaining start in Source by calling itself; the other characters
// are handled in the loop.
bool AbWildMatch(const AnsiString& Source, int32_t SourcePos, const AnsiString& Pattern,
                 int32_t PatternPos) {
  // An empty source matches only an empty pattern, not even "*".
  if (Source.empty()) return Pattern.empty();
  // "*.*" as a whole pattern also takes names without a dot. Through the general loop it would
  // demand one.
  if (PatternPos == 1 && (Pattern == "*.*" || Pattern == "*")) return true;
  const int32_t slen = static_cast<int32_t>(Source.size());
  const int32_t plen = static_cast<int32_t>(Pattern.size());
  if (Pattern.empty()) return SourcePos > slen;
  int32_t s = SourcePos;
  int32_t p = PatternPos;
  while (true) {
    if (p > plen) return s > slen;
    const char c = Pattern[p - 1];
    if (c == '*') {
      if (p == plen) return true;
      // The range runs one past the end so that "*" may swallow the whole rest and the remaining
      // pattern is tried against nothing.
      for (int32_t i = s; i <= slen + 1; ++i) {
        if (AbWildMatch(Source, i, Pattern, p + 1)) return true;
      }
      return false;
    }
    if (s > slen) return false;
    if (c != '?' && c != Source[s - 1]) return false;
    ++s;
    ++p;
  }
}

// --- Disk paths ---

AnsiString AbDiskPath(const AnsiString& Path) {
  AnsiString p = Path;
  AbToForwardSlashes(p);
  return p;
}

std::string AbSysPath(const AnsiString& Path) { return SysFileName(AbDiskPath(Path)); }

AnsiString AbShortPathOf(const AnsiString& Path) {
  // Despite its name, it shortens nothing: it returns the path with forward slashes once the path
  // is known to exist. The search starts at index 1 so that the leading slash of an absolute path
  // does not yield an empty directory name.
  const AnsiString p = AbDiskPath(Path);
  // Every directory on the way must exist.
  for (size_t pos = p.find('/', 1); pos != AnsiString::npos; pos = p.find('/', pos + 1)) {
    if (!AbIsDirectory(p.substr(0, pos))) throw EAbException("Path not found");
  }
  struct stat st;
  if (stat(AbSysPath(p).c_str(), &st) != 0) throw EAbFileNotFound();
  return p;
}

bool AbIsDirectory(const AnsiString& Path) {
  struct stat st;
  return stat(AbSysPath(Path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void AbMakeDirPath(const AnsiString& Path) {
  // Trailing slashes are trimmed, except that "/" itself remains, so the last component is created
  // just once.
  AnsiString p = AbDiskPath(Path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || AbIsDirectory(p)) return;
  size_t pos = (p[0] == '/') ? p.find('/', 1) : p.find('/');
  while (true) {
    // Each round takes one component more: "a/b/c" is handled as "a", "a/b" and "a/b/c". Parents
    // must come first, because mkdir creates a single level.
    const AnsiString prefix = pos == AnsiString::npos ? p : p.substr(0, pos);
    if (!prefix.empty() && !AbIsDirectory(prefix)) {
      // Another process may create the directory between the test and the call, so EEXIST is
      // accepted if a directory is there now.
      if (mkdir(AbSysPath(prefix).c_str(), 0777) != 0 && !(errno == EEXIST && AbIsDirectory(prefix))) {
        const int err = errno;
        throw EAbInOutError(std::strerror(err), err);
      }
    }
    if (pos == AnsiString::npos) return;
    pos = p.find('/', pos + 1);
  }
}

void AbFindFiles(const AnsiString& Mask, int32_t Attributes, bool Recurse, bool Literal,
                 std::vector<TAbFoundFile>& List) {
  AnsiString dir, name;
  SplitDisk(Mask, dir, name);
  // The chain starts empty for each mask, so the same directory can be searched again for the next
  // one.
  TDirChain inside;
  FindIn(dir, dir.empty() ? std::string() : AbSysPath(dir), true, name, Attributes, Recurse, Literal, List, inside);
}

void AbFindFilesMulti(const AnsiString& Masks, int32_t Attributes, bool Recurse,
                      std::vector<TAbFoundFile>& List) {
  size_t start = 0;
  while (true) {
    const size_t pos = Masks.find(';', start);
    AnsiString piece = Masks.substr(start, pos == AnsiString::npos ? AnsiString::npos : pos - start);
    const size_t b = piece.find_first_not_of(' ');
    // Only spaces around a mask are dropped. An empty mask, as in "a;;b", matches no entry, and a
    // file that fits two masks is listed twice.
    piece = b == AnsiString::npos ? AnsiString() : piece.substr(b, piece.find_last_not_of(' ') - b + 1);
    AbFindFiles(piece, Attributes, Recurse, false, List);
    if (pos == AnsiString::npos) return;
    start = pos + 1;
  }
}

void AbCollectFiles(const AnsiString& Mask, int32_t Attributes, TStrings& List, bool Recurse) {
  std::vector<TAbFoundFile> found;
  AbFindFiles(Mask, Attributes, Recurse, false, found);
  for (const TAbFoundFile& f : found) {
    // List carries only the code page name, so entries that this name cannot lead back to are left
    // out. Callers that need them use AbFindFiles, which also gives the disk's bytes.
    if (f.Fits) List.Add(f.Name);
  }
}

void AbCollectFilesMulti(const AnsiString& Masks, int32_t Attributes, TStrings& List,
                         bool Recurse) {
  std::vector<TAbFoundFile> found;
  AbFindFilesMulti(Masks, Attributes, Recurse, found);
  for (const TAbFoundFile& f : found) {
    if (f.Fits) List.Add(f.Name);
  }
}

// Makes a path absolute by text alone; links are not resolved and the path need not exist.
// "/a/./b/../c/" becomes "/a/c", and ".." at the root is dropped. If the current directory cannot
// be read, the root takes its place.
std::string AbExpandSysPath(const std::string& SysPath) {
  std::string full = SysPath;
  if (full.empty() || full[0] != '/') {
    char buf[4096];
    full = (::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string()) + "/" + full;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= full.size()) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    const std::string part = full.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? std::string("/") : out;
}

AnsiString AbNewTempFile(const AnsiString& Dir) { return AbTempFileName(Dir, true); }

// The caller owns the returned descriptor and must close it. Name is set only on success. If Dir
// is not a directory, the temporary directory is used.
int AbOpenNewTempFile(const AnsiString& Dir, AnsiString& Name) {
  const AnsiString dir = WithSlash(AbIsDirectory(Dir) ? Dir : TempDirectory());
  // A unique number as the platform picks one: start from the clock, take the first
  // name that can be created exclusively.
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  uint32_t number = static_cast<uint32_t>(now ^ (getpid() << 8)) & 0xFFFF;
  for (int tries = 0; tries < 0x10000; ++tries, number = (number + 1) & 0xFFFF) {
    // Zero is skipped, and the mask makes the number wrap, so the loop tries each value from 1 to
    // FFFF at most once.
    if (number == 0) continue;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", number);
    const AnsiString name = dir + "Qor" + hex + ".TMP";
    // O_CREAT with O_EXCL makes the check and the creation one step: an existing name, even a
    // link, fails with EEXIST and the next number is tried.
    const int fd = open(AbSysPath(name).c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      Name = name;
      return fd;
    }
    // Other errors, such as a folder without write permission, would recur for each number, so the
    // search ends at once.
    if (errno != EEXIST) break;
  }
  const int err = errno;
  throw EAbInOutError(std::strerror(err), err);
}

// Moves the finished work file to its final name and returns 0 or an errno value. Fd must still be
// open on the work file: its device and inode numbers are what the names are compared with. An
// existing target file is replaced by the rename.
int32_t AbPlaceWorkFile(int Fd, const AnsiString& Work, const AnsiString& Target) {
  struct stat own, named;
  if (fstat(Fd, &own) != 0) return errno;
  const auto is_own = [&own, &named](const AnsiString& path) {
    // lstat is needed here: stat would follow a link placed under the name and report the file
    // behind it.
    return lstat(AbSysPath(path).c_str(), &named) == 0 && named.st_dev == own.st_dev && named.st_ino == own.st_ino;
  };
  if (!is_own(Work)) return ESTALE;
  if (rename(AbSysPath(Work).c_str(), AbSysPath(Target).c_str()) != 0) return errno;
  // Replaced between the look and the rename: what came under the name is not the entry.
  if (!is_own(Target)) {
    unlink(AbSysPath(Target).c_str());
    return ESTALE;
  }
  // Somebody who may write the folder linked the work file under the target's name
  // before the rename: the two names were one file, and the rename left both. The
  // target holds the entry; the work name still to go is removed as the rename would.
  if (is_own(Work) && unlink(AbSysPath(Work).c_str()) != 0 && errno != ENOENT) return errno;
  return 0;
}

AnsiString AbTempFileName(const AnsiString& Dir, bool CreateIt) {
  const AnsiString dir = WithSlash(AbIsDirectory(Dir) ? Dir : TempDirectory());
  if (!CreateIt) return dir + "Qor1.TMP";
  AnsiString name;
  // Only the name is wanted, so the descriptor is closed and the empty file stays behind to
  // reserve the name. Without CreateIt the name is fixed and no file is created or looked for.
  close(AbOpenNewTempFile(dir, name));
  return name;
}

int32_t AbReadFileAttr(const AnsiString& Path) {
  AnsiString dir, name;
  SplitDisk(Path, dir, name);
  return AttrOf(AbSysPath(Path), name);
}

int32_t AbWriteFileAttr(const AnsiString& Path, int32_t Attributes) {
  struct stat st;
  const std::string sys = AbSysPath(Path);
  // A link is never followed: its target is not the file named.
  if (lstat(sys.c_str(), &st) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  // Only the permission bits are kept for chmod. Read-only removes write permission for everybody,
  // while clearing it gives write permission back to the owner alone: 0444 becomes 0644.
  mode_t mode = st.st_mode & 07777;
  if (Attributes & AbFaReadOnly)
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    mode |= S_IWUSR;
  return chmod(sys.c_str(), mode) == 0 ? 0 : errno;
}

// Applies the same rule to an open file. Working on the descriptor, it does not depend on what the
// name refers to by now.
int32_t AbWriteFileAttrFd(int Fd, int32_t Attributes) {
  struct stat st;
  if (fstat(Fd, &st) != 0) return errno;
  mode_t mode = st.st_mode & 07777;
  if (Attributes & AbFaReadOnly)
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    mode |= S_IWUSR;
  return fchmod(Fd, mode) == 0 ? 0 : errno;
}

int64_t AbSizeOfFile(const AnsiString& Path) {
  AnsiString dir, name;
  SplitDisk(Path, dir, name);
  struct stat literal;
  // A real name with "*" or "?" in it is that file.
  if (stat(AbSysPath(Path).c_str(), &literal) == 0) return literal.st_size;
  // Only if no file has the literal name are the wildcards tried. The size is that of the first
  // match in sorted order that can still be examined.
  if (HasWild(name)) {
    for (const FoundEntry& e : ListDir(dir, AbFaAnyFile)) {
      if (AbWildMatch(UpperAscii(e.name), 1, UpperAscii(name), 1)) {
        struct stat st;
        if (stat((AbSysPath(dir) + e.sys).c_str(), &st) == 0) return st.st_size;
      }
    }
  }
  return -1;
}

// --- Drives and volumes ---

char AbDriveLetterOf(const AnsiString& FileName) {
  if (FileName.find(':') != AnsiString::npos && !FileName.empty()) return FileName[0];
  return 'A';
}

bool AbIsOnRemovableDrive(const AnsiString& FileName) {
  // Linux has no drive types: nothing is a removable drive.
  (void)FileName;
  return false;
}

int64_t AbDiskFreeForCaller(const AnsiString& Path) {
  // The nearest existing directory of Path.
  AnsiString p = AbDiskPath(Path);
  // Climbs one level at a time, so the space can be asked for before the target folder exists: for
  // a missing "/a/b" it tries "/a", then "/". A relative path with no existing directory gives -1.
  while (!p.empty() && !AbIsDirectory(p)) {
    const size_t pos = p.find_last_of('/');
    if (pos == AnsiString::npos) return -1;
    p = pos == 0 ? AnsiString("/") : p.substr(0, pos);
  }
  if (p.empty()) return -1;
  struct statvfs vfs;
  if (statvfs(AbSysPath(p).c_str(), &vfs) != 0) return -1;
  // f_bavail leaves out the blocks reserved for privileged users; AbDiskFreeByClusters uses
  // f_bfree, which includes them, and can therefore report more.
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

int64_t AbDiskFreeByClusters(const AnsiString& Root) {
  struct statvfs vfs;
  if (statvfs(AbSysPath(Root).c_str(), &vfs) != 0) return -1;
  return static_cast<int64_t>(vfs.f_bfree) * static_cast<int64_t>(vfs.f_frsize);
}

int64_t AbRemovableDiskFree(const AnsiString& Path) {
  (void)Path;
  return -1;
}

bool AbHasDiskFreeEx() { return true; }

int32_t AbFreeSpaceOf(const AnsiString& Path) {
  if (AbPathKind(Path) != 2) return -1;
  int64_t v = -1;
  const AnsiString p = AbDiskPath(Path);
  // Only POSIX paths name a volume here; drive letters and shares are unknown.
  if (!p.empty() && p[0] == '/' && p.rfind("//", 0) != 0) v = AbDiskFreeForCaller(p);
  if (v == -1) return -1;
  // -1 is kept for an unknown size. Larger values are capped at the 32-bit maximum, as is a
  // negative product, which can only come from an overflow.
  if (v < -1 || v > 2147483647) return 2147483647;
  return static_cast<int32_t>(v);
}

int32_t AbLabelVolume(const AnsiString& Label, char Drive) {
  (void)Label;
  (void)Drive;
  return ENOTSUP;  // volumes have no labels the kit can set on Linux
}

int32_t AbLabelSpanDisk(char Drive, int32_t Number) {
  char label[32];
  // The number is padded to three digits, so 7 gives "PKBACK# 007".
  std::snprintf(label, sizeof label, "PKBACK# %3.3d", static_cast<int>(Number));
  return AbLabelVolume(label, Drive);
}

// --- Numbers and conversions ---

int32_t AbPercentOf(int32_t Part, int32_t Whole) {
  if (Whole > 0xFA0000) {
    // Large values are both divided by 256 with rounding, which keeps their ratio. For 8388608 of
    // 16777216 this gives 32768 of 65536, and so 50.
    Part = static_cast<int32_t>((static_cast<uint32_t>(Part) + 128) >> 8);
    Whole = static_cast<int32_t>((static_cast<uint32_t>(Whole) + 128) >> 8);
  }
  // A zero or negative whole gives 0, which also keeps the division below from dividing by zero.
  if (Whole <= 0) return 0;
  if (Part >= Whole) return 100;
  return static_cast<int32_t>(static_cast<int64_t>(Part) * 100 / Whole);
}

// Crc is both the running value and the result. Length has 16 bits, so a buffer above 65535 bytes
// must be fed in pieces, passing the same variable on.
void AbCrc32Update(uint32_t& Crc, const void* Buffer, uint16_t Length) {
  const uint8_t* p = static_cast<const uint8_t*>(Buffer);
  uint32_t crc = Crc;
  for (uint16_t i = 0; i < Length; ++i) crc = AbCrc32Byte(p[i], crc);
  Crc = crc;
}

TDateTime AbUnixSecondsToDateTime(int32_t Seconds) {
  // Floor division, so that times before 1970 come out as proper date-times.
  int64_t days = Seconds / kSecondsPerDay;
  int64_t rest = Seconds % kSecondsPerDay;
  // The remainder in C++ takes the sign of the dividend. For -1 the days are 0 and the rest -1,
  // corrected to day -1 and 86399 seconds, the last second of 1969.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  int h, m, s;
  DecodeTimeOfDay(rest, h, m, s);
  return kUnixEpoch + static_cast<double>(days) + (h * 3600.0 + m * 60.0 + s) / 86400.0;
}

int32_t AbDateTimeToUnixSeconds(TDateTime Value) {
  double whole = std::trunc(Value);
  // In a framework date the fraction is the time of day even when the value is negative, so its
  // absolute size is taken. Rounding to milliseconds absorbs the inexactness of the double.
  int64_t ms = std::llround(std::fabs(Value - whole) * 86400000.0);
  // A fraction just below a full day can round up to 24 hours; the day then moves on, away from
  // zero.
  if (ms >= 86400000) {
    ms -= 86400000;
    whole += Value < 0 ? -1 : 1;
  }
  int64_t days = static_cast<int64_t>(whole) - static_cast<int64_t>(kUnixEpoch);
  if (days < 0) days = 0;  // before 1970 only the time of day counts
  int h, m, s;
  DecodeTimeOfDay(ms / 1000, h, m, s);
  const int64_t total = days * kSecondsPerDay + h * 3600 + m * 60 + s;
  // Going through the unsigned type keeps the low 32 bits, so moments after January 2038 come out
  // negative.
  return static_cast<int32_t>(static_cast<uint32_t>(total));
}

// Only the read-only bit counts, and the result holds permissions without a file type.
// AbUnixModeToDosAttr restores that bit from it, since 0444 lacks the owner's write permission and
// 0744 has it.
int32_t AbDosAttrToUnixMode(int32_t Attributes) {
  return (Attributes & AbFaReadOnly) ? 0444 : 0744;
}

int32_t AbUnixModeToDosAttr(int32_t Mode) {
  int32_t attr = 0;
  // These bits hold the file type in a POSIX mode. Regular files fall to the default and get no
  // attribute; AttrOf adds AbFaArchive for them.
  switch (Mode & 0xF000) {
    case 0x4000: attr = AbFaDirectory; break;
    case 0x1000: case 0x2000: case 0x6000: case 0xA000: case 0xC000: attr = AbFaSysFile; break;
    default: break;
  }
  // The owner's write permission alone decides: 0100444 gives AbFaReadOnly, 0100644 does not.
  if ((Mode & 0200) == 0) attr |= AbFaReadOnly;
  return attr;
}

int32_t AbDateTimeToFileDate(TDateTime Value) {
  // Framework date -> calendar through Unix seconds in UTC arithmetic (no zone shift:
  // the value already is local time).
  const double days = std::floor(Value);
  int64_t ms = std::llround((Value - days) * 86400000.0);
  int64_t d = static_cast<int64_t>(days) - static_cast<int64_t>(kUnixEpoch);
  // A time that rounds up to midnight belongs to the next day; without the carry the seconds would
  // be right but the remainder out of its range.
  if (ms >= 86400000) {
    ms -= 86400000;
    ++d;
  }
  const time_t t = static_cast<time_t>(d * kSecondsPerDay + ms / 1000);
  struct tm tm;
  gmtime_r(&t, &tm);
  // tm_year counts from 1900, and the seven-bit year field from 1980, so 80 to 207 is what fits.
  // Other years give 0, which UnpackFileDate rejects because its month is zero.
  if (tm.tm_year < 80 || tm.tm_year > 207) return 0;
  // Year, month, day, hour, minute and half-seconds are packed from the top down. Midnight of
  // 1980-01-01 is 1 << 21 plus 1 << 16, or 0x210000; an odd second is rounded down.
  return static_cast<int32_t>((static_cast<uint32_t>(tm.tm_year - 80) << 25) |
                              (static_cast<uint32_t>(tm.tm_mon + 1) << 21) |
                              (static_cast<uint32_t>(tm.tm_mday) << 16) |
                              (static_cast<uint32_t>(tm.tm_hour) << 11) |
                              (static_cast<uint32_t>(tm.tm_min) << 5) |
                              (static_cast<uint32_t>(tm.tm_sec) >> 1));
}

namespace {
// The broken-down local time of a DOS date-time; false when it is not a valid one.
bool UnpackFileDate(int32_t FileDate, struct tm& tm) {
  // The unsigned copy keeps the shifts from dragging in the sign bit, which is set in stamps from
  // 2044 on.
  const uint32_t v = static_cast<uint32_t>(FileDate);
  std::memset(&tm, 0, sizeof tm);
  tm.tm_year = static_cast<int>(v >> 25) + 80;
  tm.tm_mon = static_cast<int>((v >> 21) & 0xF) - 1;
  tm.tm_mday = static_cast<int>((v >> 16) & 0x1F);
  tm.tm_hour = static_cast<int>((v >> 11) & 0x1F);
  tm.tm_min = static_cast<int>((v >> 5) & 0x3F);
  // Seconds are stored in steps of two: 29 means 58, while 30 and 31 would give 60 and 62 and are
  // refused below.
  tm.tm_sec = static_cast<int>(v & 0x1F) * 2;
  return tm.tm_mon >= 0 && tm.tm_mon < 12 && tm.tm_mday >= 1 && tm.tm_hour < 24 && tm.tm_min < 60 &&
         tm.tm_sec < 60;
}
}  // namespace

TDateTime AbFileDateToDateTime(int32_t FileDate) {
  struct tm tm;
  if (!UnpackFileDate(FileDate, tm)) return 0;
  // The stamp's fields are taken as they stand, with no time zone: 0x210000 becomes 25569 + 3652,
  // or 29221. An invalid stamp gives 0.
  const time_t t = timegm(&tm);  // calendar arithmetic only, no zone shift
  return kUnixEpoch + static_cast<double>(t) / 86400.0;
}

namespace {

// The local DOS date-time of a moment; -1 outside the years 1980 to 2107.
int32_t LocalFileDateOf(time_t Seconds) {
  struct tm tm;
  if (localtime_r(&Seconds, &tm) == nullptr) return -1;
  if (tm.tm_year < 80 || tm.tm_year > 207) return -1;
  return static_cast<int32_t>((static_cast<uint32_t>(tm.tm_year - 80) << 25) |
                              (static_cast<uint32_t>(tm.tm_mon + 1) << 21) |
                              (static_cast<uint32_t>(tm.tm_mday) << 16) |
                              (static_cast<uint32_t>(tm.tm_hour) << 11) |
                              (static_cast<uint32_t>(tm.tm_min) << 5) |
                              (static_cast<uint32_t>(tm.tm_sec) >> 1));
}

}  // namespace

int32_t AbFileAge(const AnsiString& Path) {
  struct stat st;
  // Links are followed, so the age is that of the file behind them. A missing file and a date
  // outside the DOS range both give -1.
  if (stat(AbSysPath(Path).c_str(), &st) != 0) return -1;
  return LocalFileDateOf(st.st_mtime);
}

int32_t AbUtcSecondsToFileDate(int64_t Seconds) {
  const int32_t stamp = LocalFileDateOf(static_cast<time_t>(Seconds));
  return stamp < 0 ? 0 : stamp;
}

int64_t AbFileDateToUtcSeconds(int32_t FileDate) {
  struct tm tm;
  if (!UnpackFileDate(FileDate, tm)) return 0;
  // UnpackFileDate leaves this field at zero, which would mean standard time. With -1, mktime
  // works out whether daylight saving applied, so summer stamps are not an hour off.
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  return t == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

namespace {

// The access and modification times a file of the packed date takes; false for a date
// that names no time.
bool FileDateTimes(int32_t FileDate, struct timespec (&times)[2]) {
  struct tm tm;
  if (!UnpackFileDate(FileDate, tm)) return false;
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  // mktime reports failure as -1. The time one second before 1970 has the same value, but cannot
  // come from a stamp that starts at 1980.
  if (t == static_cast<time_t>(-1)) return false;
  times[0].tv_sec = t;
  times[0].tv_nsec = 0;
  // The stamp holds a single time, so access and modification time are set alike.
  times[1] = times[0];
  return true;
}

}  // namespace

int32_t AbFileSetDate(const AnsiString& Path, int32_t FileDate) {
  struct timespec times[2];
  if (!FileDateTimes(FileDate, times)) return EINVAL;
  // With AT_SYMLINK_NOFOLLOW a link gets the date itself and the file it points to keeps its own.
  return utimensat(AT_FDCWD, AbSysPath(Path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int32_t AbFileSetDateFd(int Fd, int32_t FileDate) {
  struct timespec times[2];
  if (!FileDateTimes(FileDate, times)) return EINVAL;
  return futimens(Fd, times) == 0 ? 0 : errno;
}

// True only for well-formed UTF-8 with at least one character beyond ASCII. Plain ASCII gives
// false, as it reads the same either way.
bool AbIsNonAsciiUtf8(const AnsiString& S) {
  bool non_ascii = false;
  for (size_t i = 0; i < S.size();) {
    const auto c = static_cast<uint8_t>(S[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    non_ascii = true;
    size_t n;
    uint32_t cp;
    // n is the number of bytes that must follow, and cp starts with the lead byte's payload bits.
    // C0 and C1 are missing from the ranges because they could only begin overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last byte of the sequence is at i + n, so a text cut off in the middle of a character is
    // refused before the loop reads beyond it.
    if (i + n >= S.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto t = static_cast<uint8_t>(S[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      // Each following byte adds six bits: C3 A9 starts with 3 and becomes 3 * 64 + 0x29, which is
      // 0xE9.
      cp = (cp << 6) | (t & 0x3F);
    }
    // Overlong forms, surrogates and values beyond the code space are not UTF-8.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return non_ascii;
}

AnsiString AbCharToOem(const AnsiString& S) {
  return ConvertCodePage(S, TCodePage::cp1250, TCodePage::cp852);
}

AnsiString AbOemToChar(const AnsiString& S) {
  return ConvertCodePage(S, TCodePage::cp852, TCodePage::cp1250);
}

}  // namespace pelvar
