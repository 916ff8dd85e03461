// What a station hands in that is not the data it was given last, and rows main and a
// station both touched, through the whole wizard in the in-process engine on the small
// practice of tools/practice, the stations' media made and read with the real peers
// (Python's zipfile, unzip, gbak):
// - a station's result handed in under another station (media swapped) is refused and the
//   box names whose result it is;
// - a station whose last delivery is gone hands in its backup from before the round
//   (refused): the advice names a file that exists and holds the data it was given, and
//   the last page does not tell it to hand in the same file again;
// - a row the station was given and changed that main deleted meanwhile is named in the
//   station's log and on the last page;
// - a journal restarted below the delivery's mark (the station's database made anew)
//   counts as one without the mark: the deletes it recorded are named.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "rounds_fixture.h"

namespace pelvar::test {
namespace {

class MldrRoundMixupsDb : public MldrRoundsDb {
 protected:
  std::string Log(int n) const {
    return AnsiToUtf8(ReadFile(Work("ARCHIV/Import_" + std::to_string(n) + "_PC" + std::to_string(n) + ".txt")));
  }
  static bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }
  // A text file of the run, "" when it was not written.
  static std::string Text(const std::string& path) { return fs::exists(path) ? AnsiToUtf8(ReadFile(path)) : ""; }
};

TEST_F(MldrRoundMixupsDb, SwappedMediaAndAGoneDeliveryAreRefusedWithAWayBackAndMainsDeletesTheStationEditedAreNamed) {
  fs::create_directories(dir_.File("media3"));
  for (int n = 1; n <= 3; ++n) PackPractice("st.fdb", n);
  ASSERT_TRUE(PlayRound(3).finished);
  // Station 1 lost its delivery (its backup from before the round restored over it) and
  // hands that backup in again; station 2 hands in the result made for station 3 (the
  // media swapped), with an edit of its own; station 3 edits a contact main deletes.
  const std::string third = Unpack(3, "third.fdb");
  const std::string swapped = Unpack(3, "swapped.fdb");
  const std::string partner = Q1(swapped, "select min(ID_PARTNER) as V from PARTNER where ID_PARTNER > 0");
  Exec(swapped, "update PARTNER set PARTNER_NAZEV = 'Zaměněné médium', ST = 'U' where ID_PARTNER = " + partner + ";");
  Pack(swapped, 2);
  PackPractice("st.fdb", 1);
  const std::string contact = Q1(third, "select min(ID_PARTNER_KONTAKT) as V from PARTNER_KONTAKT where ST is null");
  ASSERT_FALSE(contact.empty());
  Exec(third, "update PARTNER_KONTAKT set PARTNER_KONTAKT = 'Změněný smazaný', ST = 'U' where ID_PARTNER_KONTAKT = " +
                  contact + ";");
  Pack(third, 3);
  Exec(Main(), "delete from PARTNER_KONTAKT where ID_PARTNER_KONTAKT = " + contact + ";");

  const Round round = PlayRound(3);
  ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
  EXPECT_EQ(round.refused, (std::set<int>{0, 1})) << ::testing::PrintToString(round.dialogs);
  EXPECT_EQ(Q1(Main(), "select count(*) as V from PARTNER where PARTNER_NAZEV = 'Zaměněné médium'"), "0");

  // The swapped result: the box and the refusal file say whose result it is.
  const std::string refusal2 = Text(Work("ARCHIV/Odmitnuto_2_PC2.txt"));
  EXPECT_TRUE(Has(refusal2, "stanici \"PC3\"")) << refusal2;
  bool told = false;
  for (const std::string& d : round.dialogs) told = told || (Has(d, "\"PC2\"") && Has(d, "stanici \"PC3\""));
  EXPECT_TRUE(told) << ::testing::PrintToString(round.dialogs);

  // The gone delivery: the advice names the copy the wizard kept, which is the data the
  // station was given (its result, made for it).
  const std::string kept = Work("ARCHIV/Dodano_PC1.zip");
  const std::string refusal1 = Text(Work("ARCHIV/Odmitnuto_1_PC1.txt"));
  EXPECT_TRUE(Has(refusal1, kept)) << refusal1;
  EXPECT_FALSE(Has(refusal1, "na jejím médiu")) << refusal1;
  // The last page: each refused station with what to do; none is told to hand in its
  // file again.
  EXPECT_TRUE(Has(round.left_out, kept)) << round.left_out;
  EXPECT_FALSE(Has(round.left_out, "z jejich dosavadních souborů")) << round.left_out;
  // Main's delete the station did not know of: named in its log and on the last page.
  const std::string log = Log(3);
  EXPECT_TRUE(Has(log, "Obnoveno           : PARTNER_KONTAKT, ID_PARTNER_KONTAKT = " + contact + ",")) << log;
  EXPECT_TRUE(Has(log, "Změněný smazaný")) << log;
  EXPECT_TRUE(Has(round.not_arrived, "stanice \"PC3\", počet záznamů 1")) << round.not_arrived;
  ASSERT_TRUE(fs::exists(kept));
  const std::string restored = dir_.File("stations/kept_pc1.fdb");
  CommandResult r = RunCommand({"unzip", "-q", kept, "Pelvar.cb0", "-d", dir_.File("stations/kept")});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  r = RunCommand({"gbak", "-c", "-user", kSysdbaUser, "-password", kSysdbaPassword,
                  dir_.File("stations/kept/Pelvar.cb0"), restored});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Made for PC1 (its identification's bytes in hex), of round 1.
  EXPECT_EQ(Q1(restored, "select count(*) as V from RDB$DATABASE where RDB$DESCRIPTION containing 'Pro=504331' and "
                         "RDB$DESCRIPTION containing 'Kolo=1'"),
            "1");
}

TEST_F(MldrRoundMixupsDb, AJournalRestartedBelowTheDeliverysMarkCountsAsOneWithoutIt) {
  PackPractice("st.fdb", 1);
  ASSERT_TRUE(PlayRound(1).finished);
  const std::string st = Unpack(1, "restarted.fdb");
  const std::string kopro = Q1(st, "select min(ID_KOPROLOGIE) as V from KOPROLOGIE where ST is null");
  ASSERT_FALSE(kopro.empty());
  // The station's database made anew: its journal empty, its generator started again.
  Exec(st, "delete from ZURNAL;\nset generator GEN_ZURNAL to 0;\ncommit;\n"
           "execute procedure SET_ZURNAL_TRIGGERS(1);\ncommit;\n"
           "delete from KOPROLOGIE where ID_KOPROLOGIE = " + kopro + ";");
  Pack(st, 1);
  const Round round = PlayRound(1);
  ASSERT_TRUE(round.finished) << ::testing::PrintToString(round.dialogs);
  EXPECT_EQ(Q1(Main(), "select count(*) as V from KOPROLOGIE where ID_KOPROLOGIE = " + kopro), "1");
  const std::string log = Log(1);
  EXPECT_TRUE(Has(log, "Smazáno na stanici : KOPROLOGIE, ID_KOPROLOGIE = " + kopro + ",")) << log;
}

}  // namespace
}  // namespace pelvar::test
