// The rows the wizard holds across rounds: the fixture of the held-row tests and of the
// lives that hold rows (two rows a station and main share, their values, counts and edits,
// the checks that nothing stands twice after a round).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "rounds_fixture.h"

namespace pelvar::test {
// Each test file that includes it gets its own copy.
namespace {

// A table whose rows are found by a code: its key, its code and a column the station
// edits.
struct CodedTable {
  const char* table;
  const char* key;
  const char* code;
  const char* name;
};
constexpr CodedTable kPartners{"PARTNER", "ID_PARTNER", "PARTNER", "PARTNER_NAZEV"};
constexpr CodedTable kPatients{"PACIENT", "ID_PACIENT", "PACIENT", "JMENO"};

class MldrHeldRowsDb : public MldrRoundsDb {
 protected:
  // The life of five rounds of three stations (MldrHeldRows_lifetest.cpp), on the tidy
  // practice's data or (real) on the real practice's.
  void LiveFiveRounds(bool real);
  // Two rows of t that main and the station share (main's keys, codes of their own).
  struct Pair {
    std::string key[2], code[2], name[2];
  };
  // skip rows of that kind are passed over first (several cases of one table each take
  // rows of their own).
  static Pair TwoRows(const std::string& st, const CodedTable& t, int skip = 0) {
    Pair p;
    const std::string sql = std::string("select ") + t.key + " as V from " + t.table + " x where " + t.key +
                            " > 0 and " + t.code + " > '' and ST is null and (select count(*) from " + t.table +
                            " y where y." + t.code + " = x." + t.code + ") = 1 order by " + t.key + " rows ";
    for (int i = 0; i < 2; ++i) {
      p.key[i] = Q1(st, sql + std::to_string(skip + i + 1) + " to " + std::to_string(skip + i + 1));
      EXPECT_FALSE(p.key[i].empty());
      p.code[i] = Value(st, t, t.code, p.key[i]);
      p.name[i] = Value(st, t, t.name, p.key[i]);
    }
    return p;
  }
  static std::string Value(const std::string& db, const CodedTable& t, const std::string& column,
                           const std::string& key) {
    return Q1(db, "select " + column + " as V from " + t.table + " where " + t.key + " = " + key);
  }
  static std::string Count(const std::string& db, const CodedTable& t, const std::string& where = "") {
    return Q1(db, std::string("select count(*) as V from ") + t.table + (where.empty() ? "" : " where " + where));
  }
  static std::string Set(const CodedTable& t, const std::string& key, const std::string& assignments) {
    return std::string("update ") + t.table + " set " + assignments + " where " + t.key + " = " + key + ";\n";
  }
  static std::string Quote(const std::string& s) { return "'" + s + "'"; }

  // No natural key twice in main and in station n's delivery; the delivery returned.
  std::string ExpectNothingTwice(int n) {
    for (const std::string& d : NaturalKeysHeldTwice(Main())) ADD_FAILURE() << "main: " << d;
    const std::string delivered = Unpack(n, "delivered_" + std::to_string(n) + "_" + std::to_string(++unpacked_) + ".fdb");
    for (const std::string& d : NaturalKeysHeldTwice(delivered)) ADD_FAILURE() << "delivery " << n << ": " << d;
    for (const std::string& d : DanglingCarriedRefs(delivered)) ADD_FAILURE() << "delivery " << n << ": " << d;
    return delivered;
  }
  std::string Log(int n) const {
    return AnsiToUtf8(ReadFile(Work("ARCHIV/Import_" + std::to_string(n) + "_PC" + std::to_string(n) + ".txt")));
  }
  int unpacked_ = 0;
};

}  // namespace
}  // namespace pelvar::test
