// The life of a practice of three stations over five rounds, through the whole wizard in the
// in-process engine, the stations' media made and read with the real peers (Python's zipfile,
// unzip, gbak): renames and swaps in main and at the stations, rows held and carried, a
// station that skips a round, and deletes of rows stations created in earlier rounds;
// after every round, no code twice and no person twice in main or a delivery, every
// tracked row's code and name under its own key, no reference without its row, and every
// change of the stations in main or named in the station's log with the run's status 3.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "held_rows_fixture.h"
#include "life_fixture.h"
#include "rounds_fixture.h"

namespace pelvar::test {
namespace {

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
  // A medium read again unchanged is restored once (see RestoredMedia).
  RestoredMedia restored(dir_.File("restored"));
  const auto unpack = [&](int station, const std::string& name) {
    return restored.Get(Medium(station), dir_.File("stations/" + name), [&] { return Unpack(station, name); });
  };
  PackPractice("st.fdb", 1, real);
  for (int n = 2; n <= 3; ++n) {
    const std::string st = dir_.File("stations/life_r1_pc" + std::to_string(n) + ".fdb");
    const std::string script = journal_on + StationCoprology(n);
    MadeOnce("station " + std::to_string(n) + "|" + PlayPractice::Source(real) + "|st.fdb|" + script, {st, Medium(n)},
             [&] {
               PlayPractice::CopyTo("st.fdb", st, real);
               Exec(st, script);
               Pack(st, n);
             });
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
    const KeptAttachments kept;  // main and each delivery are read many times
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
      const std::string delivered = unpack(n, "life_" + std::to_string(n) + "_" + std::to_string(++unpacked_) + ".fdb");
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
  for (int n = 1; n <= 3; ++n) st[n - 1] = unpack(n, "life_r2_pc" + std::to_string(n) + ".fdb");
  // The tracked rows, read from PC1's data and main before anything changes.
  std::optional<KeptAttachments> reading(std::in_place);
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
  reading.reset();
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
    const std::string delivered = unpack(1, "life_r2_back.fdb");
    EXPECT_EQ(Value(delivered, kPartners, "PARTNER || '|' || PARTNER_NAZEV || '|' || ST", P[1]), c[2] + "|L2 PC1 a|U");
    EXPECT_EQ(Value(delivered, kPartners, "PARTNER || '|' || PARTNER_NAZEV || '|' || ST", P[2]), c[1] + "|L2 PC1 b|U");
  }
  std::string added;
  {
    // PC3 skips the round; PC1 adds a partner, PC2 hands in what it was given.
    const std::string pc1 = unpack(1, "life_r3_pc1.fdb");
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
    const std::string pc3 = unpack(3, "life_r4_pc3.fdb");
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
    const std::string pc1 = unpack(1, "life_r5_pc1.fdb");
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
