// The adapters in the framework's binary form streams: the database component keeps its
// DriverName and SessionName, a dataset its SessionName, and a table reads a stream of an
// older form that still holds the property "Exclusive" (dropped on reading).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dbadapters/REZDatabase.h"
#include "dbadapters/REZDataset.h"
#include "platform/filer.h"
#include "platform/streams.h"

namespace pelvar::test {
namespace {

std::string Bytes(TMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

TEST(REZStreaming, TheNamesKeptOnlyForTheFormTravelWithIt) {
  TREZDatabase written(nullptr);
  written.SetName("Db");
  written.SetDriverName("INTRBASE");
  written.SetSessionName("Relace");
  TMemoryStream s;
  WriteComponentToStream(s, &written);
  s.SetPosition(0);
  TREZDatabase read(nullptr);
  ReadComponentFromStream(s, &read);
  EXPECT_EQ(read.DriverName(), "INTRBASE");
  EXPECT_EQ(read.SessionName(), "Relace");

  TREZQuery q(nullptr);
  q.SetName("Q");
  q.SetSessionName("Relace");
  TMemoryStream qs;
  WriteComponentToStream(qs, &q);
  qs.SetPosition(0);
  TREZQuery q2(nullptr);
  ReadComponentFromStream(qs, &q2);
  EXPECT_EQ(q2.SessionName(), "Relace");
}

TEST(REZStreaming, AnOlderTableStreamWithExclusiveIsRead) {
  TREZTable t(nullptr);
  t.SetName("T");
  TMemoryStream s;
  WriteComponentToStream(s, &t);
  // The property goes first after the header: signature, class name, component name.
  std::string bytes = Bytes(s);
  const size_t header = 4 + 1 + static_cast<uint8_t>(bytes[4]);
  const size_t props = header + 1 + static_cast<uint8_t>(bytes[header]);
  bytes.insert(props, std::string("\x09" "Exclusive" "\x09", 11));
  TMemoryStream older;
  older.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  older.SetPosition(0);
  TREZTable read(nullptr);
  EXPECT_NO_THROW(ReadComponentFromStream(older, &read));
  EXPECT_EQ(read.Name(), "T");
}

}  // namespace
}  // namespace pelvar::test
