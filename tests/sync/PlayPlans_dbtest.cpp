// Every statement the play-in runs per row finds its rows through an index: both stations
// of the practice of tools/practice are played with every option on, while the client
// library's prepare and execute calls are watched; a statement (its literals taken as
// placeholders) executed for several rows, finding a row or two each time, is a per-row
// statement, as is one whose text is built with a row's values (several texts of one
// shape), and the plan the server
// gives it (isc_dsql_sql_info) must read no table NATURAL that the large practice fills
// with more than a few hundred rows (tools/practice/generate.py, its SIZES). Whole-table
// reads made once per step are not per-row statements and may scan; the copy engine's
// search for the main row to merge a station row into is held to it as well.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "dbclient/ClientLibraryName.h"
#include "dbclient/IB_Session.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "support/practice.h"
#include "sync/DlgPrava.h"
#include "sync/DmMeld.h"
#include "sync/Meldrun.h"
#include "main_form_double.h"
#include "play_practice.h"
#include "plan_watch.h"

namespace pelvar::test {
namespace {

namespace fs = std::filesystem;


TEST(PlayPlansDb, NoPerRowStatementOfThePlayInScansALargeTable) {
  InstallClientLibraryNameProvider();
  EnsureClientAPI();
  const fs::path before = fs::current_path();
  TempDir dir("pelvar-play-plans");
  fs::current_path(dir.Path());
  const std::string main = dir.File("main.fdb"), stations[2] = {dir.File("st.fdb"), dir.File("st624.fdb")};
  PlayPractice::CopyTo("main.fdb", main);
  PlayPractice::CopyTo("st.fdb", stations[0]);
  PlayPractice::CopyTo("st624.fdb", stations[1]);
  const TDialogResponder previous_dialogs = SetDialogResponder([](const TDialogRequest& r) { return r.DefaultResult; });
  const TDialogPravaRunner previous_rights = SetDialogPravaRunner([](TFrmDialogPrava&) {});

  plans::WatchScope w;
  {
    MainFormDouble form;
    form.Auto = true;
    TDMMeldrun dm(nullptr, form);
    dm.CommitAfter = 900;
    dm.LowestVersion = 999999;
    try {
      dm.OpenDst(main, AdministratorUser, AdministratorPassword);
      dm.SetJournalTriggers(0);
      dm.InitStationLists(2);
      for (int32_t s = 0; s < 2; ++s) {
        form.Station = s;
        dm.OpenSrc(stations[s], AdministratorUser, AdministratorPassword);
        dm.CheckDatabaseVersion("Src", s == 0 ? 200824 : 200624);
        dm.CycleIndex = 0;
        dm.IsLastCycle = true;
        TMeldrun m;
        m.Zaklad = m.ExPartner = m.ExPacient = m.Karty = m.Doklady = m.Uzaverky = m.Ciselniky = m.OrgStruktura =
            m.AutoChange = true;
        m.Execute();
        dm.CommitBoth();
        dm.Src()->SetConnected(false);
      }
      dm.CommitBoth();
      dm.Dst()->SetConnected(false);
    } catch (...) {
      w.Stop();
      throw;
    }
  }
  w.Stop();
  SetDialogPravaRunner(previous_rights);
  SetDialogResponder(previous_dialogs);
  fs::current_path(before);

  const int per_row = plans::ExpectNoPerRowScan(w.Seen());
  // The run went through the per-row statements of the memory import and the copy engine.
  EXPECT_GT(per_row, 20);
}

}  // namespace
}  // namespace pelvar::test
