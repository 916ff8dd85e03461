// Rows the wizard holds keep who they are across rounds, through the whole wizard in the
// in-process engine on the small practice of tools/practice, the stations' media made
// and read with the real peers (Python's zipfile, unzip, gbak). A row held because its
// code cannot be told apart (main and the station renamed it, a station's swap of two
// codes, a chain where one row takes another's old code) is carried into the station's
// delivery under main's key; the next round, with nothing changed, holds it again and
// lists it (never a new row beside main's, never merged into another row), and once main
// takes the advised correction it plays into that same main row. Also a station that
// skips a round, and three stations that edit, rename and delete the same rows in one
// round. After each round no natural key stands twice in main or a delivery, and no
// row's data stand under another row's key.
// The life of a practice of three stations over five rounds: renames and swaps in main
// and at the stations, rows held and carried, a station that skips a round, and deletes
// of rows stations created in earlier rounds; after every round, no code twice and no
// person twice in main or a delivery, every tracked row's code and name under its own
// key, no reference without its row, and every change of the stations in main or named
// in the station's log with the run's status 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "life_fixture.h"
#include "rounds_fixture.h"

namespace pelvar::test {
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

enum class Held { BothRenamed, Swap, Chain };

struct HeldCase {
  const char* label;
  CodedTable t;
  Held kind;
};

std::ostream& operator<<(std::ostream& os, const HeldCase& c) { return os << c.label; }

class MldrHeldRowsDb : public MldrRoundsDb {
 protected:
  // The five rounds below, on the tidy practice's data or (real) on the real practice's.
  void LiveFiveRounds(bool real);
  // Two rows of t that main and the station share (main's keys, codes of their own).
  struct Pair {
    std::string key[2], code[2], name[2];
  };
  static Pair TwoRows(const std::string& st, const CodedTable& t) {
    Pair p;
    const std::string sql = std::string("select ") + t.key + " as V from " + t.table + " x where " + t.key +
                            " > 0 and " + t.code + " > '' and ST is null and (select count(*) from " + t.table +
                            " y where y." + t.code + " = x." + t.code + ") = 1 order by " + t.key + " rows ";
    for (int i = 0; i < 2; ++i) {
      p.key[i] = Q1(st, sql + std::to_string(i + 1) + " to " + std::to_string(i + 1));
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

class MldrHeldRenameDb : public MldrHeldRowsDb, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(MldrHeldRenameDb, IsHeldAgainUntilMainTakesTheCorrectionThenPlaysIntoMainsRow) {
  const HeldCase& c = GetParam();
  const CodedTable& t = c.t;
  PackPractice("st.fdb", 1);
  ASSERT_TRUE(PlayRound(1).finished);
  const std::string st = Unpack(1, "held_pc1.fdb");
  const Pair p = TwoRows(st, t);
  const std::string rows = Count(Main(), t);
  // What the station holds after its work, and what main holds of the two rows.
  std::string station_code[2] = {p.code[0], p.code[1]};
  const std::string edited[2] = {"HS jméno 1", "HS jméno 2"};
  switch (c.kind) {
    case Held::BothRenamed:
      Exec(Main(), Set(t, p.key[0], std::string(t.code) + " = 'HM-1'"));
      station_code[0] = "HS-1";
      break;
    case Held::Swap:
      station_code[0] = p.code[1];
      station_code[1] = p.code[0];
      break;
    case Held::Chain:
      // Main renames the first; the station renames it otherwise and gives its old code
      // to the second.
      Exec(Main(), Set(t, p.key[0], std::string(t.code) + " = 'HM-1'"));
      station_code[0] = "HS-1";
      station_code[1] = p.code[0];
      break;
  }
  // The station changes the second row only where it renames it.
  const bool second = c.kind != Held::BothRenamed;
  Exec(st, Set(t, p.key[0], std::string(t.code) + " = " + Quote(station_code[0]) + ", " + t.name + " = " +
                                Quote(edited[0]) + ", ST = 'U'") +
               (second ? Set(t, p.key[1], std::string(t.code) + " = " + Quote(station_code[1]) + ", " + t.name +
                                              " = " + Quote(edited[1]) + ", ST = 'U'")
                       : std::string()));
  Pack(st, 1);
  const std::string main_code0 = Value(Main(), t, t.code, p.key[0]);
  // The rows held, as main has them: its own code and content under each key.
  const auto expect_held = [&](const char* round_name) {
    SCOPED_TRACE(round_name);
    EXPECT_EQ(Count(Main(), t), rows);
    EXPECT_EQ(Value(Main(), t, t.code, p.key[0]), main_code0);
    EXPECT_EQ(Value(Main(), t, t.name, p.key[0]), p.name[0]);
    EXPECT_EQ(Count(Main(), t, std::string(t.code) + " = " + Quote(station_code[0]) + " and " + t.key +
                                    " <> " + p.key[0] + " and " + t.name + " = " + Quote(edited[0])),
              "0");
    if (c.kind == Held::Chain) {
      // The second row's rename and edit, which nothing held, arrived.
      EXPECT_EQ(Value(Main(), t, t.code, p.key[1]), p.code[0]);
      EXPECT_EQ(Value(Main(), t, t.name, p.key[1]), edited[1]);
    } else {
      EXPECT_EQ(Value(Main(), t, t.code, p.key[1]), p.code[1]);
      EXPECT_EQ(Value(Main(), t, t.name, p.key[1]), p.name[1]);
    }
    const std::string delivered = ExpectNothingTwice(1);
    // The delivery carries the held row as the station has it, under main's key.
    EXPECT_EQ(Value(delivered, t, std::string(t.code) + " || '|' || " + t.name + " || '|' || ST", p.key[0]),
              station_code[0] + "|" + edited[0] + "|U");
    const std::string log = Log(1);
    EXPECT_NE(log.find(std::string("Přeskočeno        : ") + t.table + ", "), std::string::npos) << log;
    EXPECT_NE(log.find("'" + station_code[0] + "'"), std::string::npos) << log;
  };
  {
    const Round round = PlayRound(1);
    ASSERT_TRUE(round.finished);
    EXPECT_EQ(round.outcome, TFrmMldrMain::roIncomplete);
    expect_held("the round of the renames");
  }
  {
    // Nothing changed anywhere: held again, and listed again.
    const Round round = PlayRound(1);
    ASSERT_TRUE(round.finished);
    EXPECT_EQ(round.outcome, TFrmMldrMain::roIncomplete);
    expect_held("the round after, nothing changed");
  }
  // The advised correction: main takes the station's codes.
  std::string correction = Set(t, p.key[0], std::string(t.code) + " = " + Quote(station_code[0]));
  if (c.kind == Held::Swap) correction += Set(t, p.key[1], std::string(t.code) + " = " + Quote(station_code[1]));
  Exec(Main(), correction);
  {
    SCOPED_TRACE("the round after main's correction");
    const Round round = PlayRound(1);
    ASSERT_TRUE(round.finished);
    EXPECT_EQ(round.outcome, TFrmMldrMain::roComplete) << Log(1);
    EXPECT_EQ(Count(Main(), t), rows);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(Value(Main(), t, t.code, p.key[i]), station_code[i]) << i;
      EXPECT_EQ(Value(Main(), t, t.name, p.key[i]), i == 0 || second ? edited[i] : p.name[i]) << i;
    }
    const std::string delivered = ExpectNothingTwice(1);
    EXPECT_EQ(Count(delivered, t, "ST is not null"), "0");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MldrHeldRenameDb,
                         ::testing::Values(HeldCase{"PartnerBothRenamed", kPartners, Held::BothRenamed},
                                           HeldCase{"PatientBothRenamed", kPatients, Held::BothRenamed},
                                           HeldCase{"PartnerSwap", kPartners, Held::Swap},
                                           HeldCase{"PartnerChain", kPartners, Held::Chain}),
                         [](const auto& info) { return std::string(info.param.label); });

// A station whose row is held skips the next round (another station plays it); the round
// after, it brings its delivery of two rounds ago: the held row is held again and listed,
// never played as a new row beside main's.
TEST_F(MldrHeldRowsDb, AHeldRowOfAStationThatSkippedARoundIsHeldAgain) {
  const CodedTable& t = kPartners;
  PackPractice("st.fdb", 1);
  PackPractice("st.fdb", 2);
  ASSERT_TRUE(PlayRound(2).finished);
  const std::string st = Unpack(1, "skip_pc1.fdb");
  const Pair p = TwoRows(st, t);
  const std::string rows = Count(Main(), t);
  Exec(Main(), Set(t, p.key[0], "PARTNER = 'HM-1'"));
  Exec(st, Set(t, p.key[0], "PARTNER = 'HS-1', PARTNER_NAZEV = 'HS jméno 1', ST = 'U'"));
  Pack(st, 1);
  {
    const Round round = PlayRound(2);
    ASSERT_TRUE(round.finished);
    EXPECT_EQ(round.outcome, TFrmMldrMain::roIncomplete);
  }
  {
    // PC1 skips: PC2 alone plays, from the place of the first station in the table.
    SCOPED_TRACE("PC2 alone");
    const std::string aside = dir_.File("stations/pc1_aside.zip");
    fs::copy_file(Medium(1), aside, fs::copy_options::overwrite_existing);
    fs::copy_file(Medium(2), Medium(1), fs::copy_options::overwrite_existing);
    names_[1] = "PC2";
    const Round round = PlayRound(1);
    names_.clear();
    ASSERT_TRUE(round.finished);
    fs::copy_file(Medium(1), Medium(2), fs::copy_options::overwrite_existing);
    fs::copy_file(aside, Medium(1), fs::copy_options::overwrite_existing);
  }
  SCOPED_TRACE("PC1 back with the delivery of two rounds ago");
  const Round round = PlayRound(2);
  ASSERT_TRUE(round.finished);
  EXPECT_EQ(round.outcome, TFrmMldrMain::roIncomplete);
  EXPECT_EQ(Count(Main(), t), rows);
  EXPECT_EQ(Value(Main(), t, "PARTNER || '|' || PARTNER_NAZEV", p.key[0]), "HM-1|" + p.name[0]);
  EXPECT_EQ(Count(Main(), t, "PARTNER = 'HS-1'"), "0");
  const std::string delivered = ExpectNothingTwice(1);
  ExpectNothingTwice(2);
  EXPECT_EQ(Value(delivered, t, "PARTNER || '|' || PARTNER_NAZEV || '|' || ST", p.key[0]), "HS-1|HS jméno 1|U");
  const std::string log = Log(1);
  EXPECT_NE(log.find("Přeskočeno        : PARTNER, "), std::string::npos) << log;
  EXPECT_NE(log.find("'HS-1'"), std::string::npos) << log;
}

// Three stations in one round edit, rename and delete the same rows: the last played
// wins a row whole, and the earlier station's log names each row whose edit a later one
// overwrote; a rename two stations made otherwise is held at the later one, under main's
// key in its delivery; a deleted contact comes back and is named; nothing twice.
TEST_F(MldrHeldRowsDb, ThreeStationsEditRenameAndDeleteTheSameRowsInOneRound) {
  const CodedTable& t = kPartners;
  fs::create_directories(dir_.File("media3"));
  for (int n = 1; n <= 3; ++n) PackPractice("st.fdb", n);
  ASSERT_TRUE(PlayRound(3).finished);
  std::string st[3];
  for (int n = 1; n <= 3; ++n) st[n - 1] = Unpack(n, "three_pc" + std::to_string(n) + ".fdb");
  const std::string contact = Q1(st[2], "select min(K.ID_PARTNER_KONTAKT) as V from PARTNER_KONTAKT K join PARTNER P on "
                                        "P.ID_PARTNER = K.ID_PARTNER where K.ST is null and P.PARTNER > '' and (select "
                                        "count(*) from PARTNER X where X.PARTNER = P.PARTNER) = 1");
  ASSERT_FALSE(contact.empty());
  const std::string k1 = Q1(st[2], "select ID_PARTNER as V from PARTNER_KONTAKT where ID_PARTNER_KONTAKT = " + contact);
  const std::string k2 = Q1(st[2], "select min(ID_PARTNER) as V from PARTNER x where ID_PARTNER > 0 and ID_PARTNER <> " +
                                       k1 + " and PARTNER > '' and (select count(*) from PARTNER y where y.PARTNER = "
                                       "x.PARTNER) = 1");
  const std::string rows = Count(Main(), t);
  Exec(st[0], Set(t, k1, "PARTNER = 'T1-X', PARTNER_NAZEV = 'T1 jméno', ST = 'U'") +
                  Set(t, k2, "PARTNER_NAZEV = 'T1 jméno 2', ST = 'U'"));
  Exec(st[1], Set(t, k1, "PARTNER_NAZEV = 'T2 jméno', ST = 'U'") + Set(t, k2, "PARTNER = 'T2-Y', ST = 'U'"));
  Exec(st[2], "execute procedure SET_ZURNAL_TRIGGERS(1);\ncommit;\ndelete from PARTNER_KONTAKT where "
              "ID_PARTNER_KONTAKT = " + contact + ";\n" + Set(t, k2, "PARTNER = 'T3-Z', ST = 'U'"));
  for (int n = 1; n <= 3; ++n) Pack(st[n - 1], n);
  const std::string name2 = Value(Main(), t, "PARTNER_NAZEV", k2);
  const Round round = PlayRound(3);
  ASSERT_TRUE(round.finished);
  EXPECT_EQ(round.outcome, TFrmMldrMain::roIncomplete);
  EXPECT_EQ(Count(Main(), t), rows);
  // PC1's rename arrived, PC2's edit (played later) won the row; PC2's rename of the
  // second row arrived with its row, over PC1's edit; PC3's other rename is held.
  EXPECT_EQ(Value(Main(), t, "PARTNER || '|' || PARTNER_NAZEV", k1), "T1-X|T2 jméno");
  EXPECT_EQ(Value(Main(), t, "PARTNER || '|' || PARTNER_NAZEV", k2), "T2-Y|" + name2);
  EXPECT_EQ(Count(Main(), t, "PARTNER = 'T3-Z'"), "0");
  EXPECT_EQ(Q1(Main(), "select count(*) as V from PARTNER_KONTAKT where ID_PARTNER_KONTAKT = " + contact), "1");
  const std::string first = Log(1);
  for (const std::string& key : {k1, k2})
    EXPECT_NE(first.find("Přepsáno          : PARTNER, klíč " + key + ": změnu této stanice v záznamu přepsala "
                         "stanice \"PC2\""),
              std::string::npos)
        << key << "\n" << first;
  const std::string third = Log(3);
  EXPECT_NE(third.find("Smazáno na stanici : PARTNER_KONTAKT, ID_PARTNER_KONTAKT = " + contact + ","),
            std::string::npos)
      << third;
  EXPECT_NE(third.find("'T3-Z'"), std::string::npos) << third;
  for (int n = 1; n <= 2; ++n) ExpectNothingTwice(n);
  const std::string delivered = ExpectNothingTwice(3);
  EXPECT_EQ(Value(delivered, t, "PARTNER || '|' || ST", k2), "T3-Z|U");
  EXPECT_EQ(Q1(delivered, "select count(*) as V from PARTNER_KONTAKT where ID_PARTNER_KONTAKT = " + contact), "1");
}

// The cases, round by round (key: P0..P6 partners, A0/A1 patients main and the stations
// share; cN, nN their codes and names after round 1):
// 1. PC1..PC3 from the practice's station data; PC2 and PC3 add a coprology result.
// 2. Main renames P0 and P3 and swaps the codes of A0 and A1; PC1 edits P0 (arrives in
//    main's row under main's code) and swaps the codes of P1 and P2 (held); PC2 renames
//    P3 otherwise (held) and deletes its result of round 1 (named); PC3 renames P4
//    (arrives) and edits A0 (arrives in main's row under main's swapped code).
// 3. PC3 skips; PC1 adds partner L3-NEW, PC2 changes nothing: the held rows are held
//    again.
// 4. Main takes the advised codes (the swap, LS-3): the held rows play into their rows;
//    PC3 comes back with the data of round 2, renames P6 (held: an earlier round's data)
//    and deletes its result of round 1 (named).
// 5. Main takes LS-6: PC3's held row plays; PC1 deletes L3-NEW of round 3 (named).
void MldrHeldRowsDb::LiveFiveRounds(bool real) {
  real = real || PlayPractice::RealByDefault();
  if (real) PlayPractice::CopyTo("main.fdb", Main(), true);
  fs::create_directories(dir_.File("media3"));
  const std::string& journal_on = kJournalOn;
  PackPractice("st.fdb", 1, real);
  for (int n = 2; n <= 3; ++n) {
    const std::string st = dir_.File("stations/life_r1_pc" + std::to_string(n) + ".fdb");
    PlayPractice::CopyTo("st.fdb", st, real);
    Exec(st, journal_on + StationCoprology(n));
    Pack(st, n);
  }
  // The tracked rows, as main should hold them: key -> "code|name".
  TrackedRows want;
  std::map<std::string, std::string>& want_partners = want.partners;
  std::map<std::string, std::string>& want_patients = want.patients;
  std::string partners_in_main, patients_in_main;
  // The checks of every round: the outcome; the tracked rows under their keys; no code
  // twice, no row added beside main's, no dangling reference in main and in the
  // deliveries of the stations played; the stations' logs name what did not arrive.
  const auto check = [&](const char* name, const Round& round, int stations, int outcome,
                         const std::map<int, std::vector<std::string>>& named) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
    if (outcome >= 0) {
      EXPECT_EQ(round.outcome, outcome);
    }
    EXPECT_NE(round.outcome, TFrmMldrMain::roFault);
    ExpectTrackedRows(Main(), want);
    // Beside main's rows a delivery holds only the new rows it carries (marked "I").
    const std::string counts = "select (select count(*) from PARTNER where ST is distinct from 'I') || '/' || (select "
                               "count(*) from PACIENT where ST is distinct from 'I') as V from RDB$DATABASE";
    const std::string in_main = Q1(Main(), counts);
    EXPECT_EQ(in_main, partners_in_main + "/" + patients_in_main);
    for (const std::string& d : NaturalKeysHeldTwice(Main())) ADD_FAILURE() << "main: " << d;
    for (const std::string& d : DanglingCarriedRefs(Main(), false)) ADD_FAILURE() << "main: " << d;
    for (const std::string& d : DanglingOrgAndUserRefs(Main())) ADD_FAILURE() << "main: " << d;
    for (int n = 1; n <= stations; ++n) {
      const std::string delivered = Unpack(n, "life_" + std::to_string(n) + "_" + std::to_string(++unpacked_) + ".fdb");
      EXPECT_EQ(Q1(delivered, counts), in_main) << "delivery " << n;
      for (const std::string& d : NaturalKeysHeldTwice(delivered)) ADD_FAILURE() << "delivery " << n << ": " << d;
      for (const std::string& d : DanglingCarriedRefs(delivered)) ADD_FAILURE() << "delivery " << n << ": " << d;
    }
    for (const auto& [n, texts] : named) {
      const std::string log = Log(n);
      for (const std::string& t : texts) EXPECT_NE(log.find(t), std::string::npos) << "PC" << n << ": " << t << "\n" << log;
    }
  };
  {
    const Round round = PlayRound(3);
    partners_in_main = Count(Main(), kPartners);
    patients_in_main = Count(Main(), kPatients);
    check("round 1", round, 3, -1, {});
  }
  std::string st[3];
  for (int n = 1; n <= 3; ++n) st[n - 1] = Unpack(n, "life_r2_pc" + std::to_string(n) + ".fdb");
  const std::vector<std::string> P = SharedCodedRows(st[0], "PARTNER", "ID_PARTNER", "PARTNER", 7);
  const std::vector<std::string> A = SharedCodedRows(st[0], "PACIENT", "ID_PACIENT", "PACIENT", 2);
  ASSERT_EQ(P.size(), 7u);
  ASSERT_EQ(A.size(), 2u);
  std::string c[7], n[7], a[2], an[2];
  for (size_t i = 0; i < 7; ++i) {
    c[i] = Value(Main(), kPartners, "PARTNER", P[i]);
    n[i] = Value(Main(), kPartners, "PARTNER_NAZEV", P[i]);
    want_partners[P[i]] = c[i] + "|" + n[i];
  }
  for (size_t i = 0; i < 2; ++i) {
    a[i] = Value(Main(), kPatients, "PACIENT", A[i]);
    an[i] = Value(Main(), kPatients, "JMENO", A[i]);
    want_patients[A[i]] = a[i] + "|" + an[i];
  }
  const std::string kopro2 = Q1(st[1], "select ID_KOPROLOGIE as V from KOPROLOGIE where VYSLEDEK = 'L1 PC2'");
  const std::string kopro3 = Q1(st[2], "select ID_KOPROLOGIE as V from KOPROLOGIE where VYSLEDEK = 'L1 PC3'");
  ASSERT_EQ(kopro2.find('<'), std::string::npos) << kopro2;
  ASSERT_EQ(kopro3.find('<'), std::string::npos) << kopro3;
  const std::string deleted = "Smazáno na stanici : ";
  const std::string held = "Přeskočeno        : PARTNER, ";
  {
    Exec(Main(), Set(kPartners, P[0], "PARTNER = 'LM-0'") + Set(kPartners, P[3], "PARTNER = 'LM-3'") +
                     Set(kPatients, A[0], "PACIENT = 'LM-TMP'") + Set(kPatients, A[1], "PACIENT = " + Quote(a[0])) +
                     Set(kPatients, A[0], "PACIENT = " + Quote(a[1])));
    Exec(st[0], journal_on + Set(kPartners, P[0], "PARTNER_NAZEV = 'L2 PC1', ST = 'U'") +
                    Set(kPartners, P[1], "PARTNER = 'LS-TMP'") +
                    Set(kPartners, P[2], "PARTNER = " + Quote(c[1]) + ", PARTNER_NAZEV = 'L2 PC1 b', ST = 'U'") +
                    Set(kPartners, P[1], "PARTNER = " + Quote(c[2]) + ", PARTNER_NAZEV = 'L2 PC1 a', ST = 'U'"));
    Exec(st[1], journal_on + Set(kPartners, P[3], "PARTNER = 'LS-3', PARTNER_NAZEV = 'L2 PC2', ST = 'U'") +
                    "delete from KOPROLOGIE where ID_KOPROLOGIE = " + kopro2 + ";\n");
    Exec(st[2], journal_on + Set(kPartners, P[4], "PARTNER = 'LS-4', PARTNER_NAZEV = 'L2 PC3', ST = 'U'") +
                    Set(kPatients, A[0], "JMENO = 'L2 PC3', ST = 'U'"));
    for (int i = 1; i <= 3; ++i) Pack(st[i - 1], i);
    want_partners[P[0]] = "LM-0|L2 PC1";
    want_partners[P[3]] = "LM-3|" + n[3];
    want_partners[P[4]] = "LS-4|L2 PC3";
    want_patients[A[0]] = a[1] + "|L2 PC3";
    want_patients[A[1]] = a[0] + "|" + an[1];
    const Round round = PlayRound(3);
    check("round 2", round, 3, TFrmMldrMain::roIncomplete,
          {{1, {held, "'" + c[2] + "'"}},
           {2, {held, "'LS-3'", deleted + "KOPROLOGIE, ID_KOPROLOGIE = " + kopro2 + ","}}});
    // The held swap goes back to PC1 as PC1 has it, under main's keys.
    const std::string delivered = Unpack(1, "life_r2_back.fdb");
    EXPECT_EQ(Value(delivered, kPartners, "PARTNER || '|' || PARTNER_NAZEV || '|' || ST", P[1]), c[2] + "|L2 PC1 a|U");
    EXPECT_EQ(Value(delivered, kPartners, "PARTNER || '|' || PARTNER_NAZEV || '|' || ST", P[2]), c[1] + "|L2 PC1 b|U");
  }
  std::string added;
  {
    // PC3 skips the round; PC1 adds a partner, PC2 hands in what it was given.
    const std::string pc1 = Unpack(1, "life_r3_pc1.fdb");
    Exec(pc1, journal_on + "insert into PARTNER (ID_PARTNER, PARTNER, PARTNER_NAZEV, ST) values (gen_id(GEN_PARTNER, "
                           "1), 'L3-NEW', 'L3 PC1', 'I');\n");
    Pack(pc1, 1);
    partners_in_main = std::to_string(std::stoi(partners_in_main) + 1);
    const Round round = PlayRound(2);
    check("round 3, PC3 skips", round, 2, TFrmMldrMain::roIncomplete, {{1, {held, "'" + c[2] + "'"}}, {2, {held, "'LS-3'"}}});
    added = Q1(Main(), "select ID_PARTNER as V from PARTNER where PARTNER = 'L3-NEW'");
    EXPECT_EQ(Value(Main(), kPartners, "PARTNER_NAZEV", added), "L3 PC1");
  }
  {
    // Main takes the advised codes; PC3 comes back with the data of round 2.
    Exec(Main(), Set(kPartners, P[1], "PARTNER = 'LM-TMP'") + Set(kPartners, P[2], "PARTNER = " + Quote(c[1])) +
                     Set(kPartners, P[1], "PARTNER = " + Quote(c[2])) + Set(kPartners, P[3], "PARTNER = 'LS-3'"));
    const std::string pc3 = Unpack(3, "life_r4_pc3.fdb");
    Exec(pc3, journal_on + Set(kPartners, P[6], "PARTNER = 'LS-6', PARTNER_NAZEV = 'L4 PC3', ST = 'U'") +
                  "delete from KOPROLOGIE where ID_KOPROLOGIE = " + kopro3 + ";\n");
    Pack(pc3, 3);
    want_partners[P[1]] = c[2] + "|L2 PC1 a";
    want_partners[P[2]] = c[1] + "|L2 PC1 b";
    want_partners[P[3]] = "LS-3|L2 PC2";
    const Round round = PlayRound(3);
    check("round 4, PC3 back", round, 3, TFrmMldrMain::roIncomplete,
          {{3, {held, "'LS-6'", deleted + "KOPROLOGIE, ID_KOPROLOGIE = " + kopro3 + ","}}});
  }
  {
    // Main takes PC3's code; PC1 deletes the partner it added in round 3.
    Exec(Main(), Set(kPartners, P[6], "PARTNER = 'LS-6'"));
    const std::string pc1 = Unpack(1, "life_r5_pc1.fdb");
    Exec(pc1, journal_on + "delete from PARTNER where ID_PARTNER = " + added + ";\n");
    Pack(pc1, 1);
    want_partners[P[6]] = "LS-6|L4 PC3";
    const Round round = PlayRound(3);
    check("round 5", round, 3, -1, {{1, {deleted + "PARTNER, ID_PARTNER = " + added + ","}}});
    EXPECT_EQ(Value(Main(), kPartners, "PARTNER", added), "L3-NEW");
  }
}

TEST_F(MldrHeldRowsDb, APracticeOfThreeStationsLivesFiveRoundsOfRenamesSwapsHeldRowsAndDeletes) {
  LiveFiveRounds(false);
}

// The same life on the real practice's data: codes with blanks around them (a station's
// rename to a code main holds with a blank before it is held as a rename to any held
// code), times to a tenth of a millisecond, Czech letters in every code.
TEST_F(MldrHeldRowsDb, ARealPracticeOfThreeStationsLivesFiveRoundsOfRenamesSwapsHeldRowsAndDeletes) {
  LiveFiveRounds(true);
}

}  // namespace
}  // namespace pelvar::test
