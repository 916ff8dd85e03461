// A buffered dataset fetching on a worker thread against real Firebird 3 (embedded) while
// the main thread has posted messages waiting and a timer due: the fetch keeps the
// worker's rows coming but never delivers the main thread's messages or timer ticks on
// the worker (their handlers touch the main thread's objects); the main thread's own
// message processing delivers them afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine_db_fixture.h"
#include "dbengine/IB_Components_bdataset.h"
#include "platform/application.h"

namespace pelvar::test {
namespace fetch_thread_dbtest {

class FetchThreadDb : public EngineDbTest {
 protected:
  static void SetUpTestSuite() {
    std::string script = "create table T (ID integer not null primary key, NAME varchar(20));\ncommit;\n";
    for (int i = 1; i <= 200; ++i)
      script += "insert into T values (" + std::to_string(i) + ", 'row " + std::to_string(i) + "');\n";
    script += "commit;\n";
    MakeDatabase("fetch_thread.fdb", script.c_str());
  }
};

TEST_F(FetchThreadDb, AWorkerFetchDeliversNoneOfTheMainThreadsMessagesOrTicks) {
  const std::thread::id main_id = std::this_thread::get_id();
  std::vector<std::thread::id> messages, ticks;
  TMessageWindow window([&](TMessage&) { messages.push_back(std::this_thread::get_id()); });
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(PostMessage(window.Handle(), WM_USER + 1, 0, 0));
  TTimer timer(nullptr);
  timer.SetInterval(1);
  timer.SetOnTimer([&](TObject*) { ticks.push_back(std::this_thread::get_id()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the timer is due

  int32_t fetched = -1;
  std::string failure;
  std::thread worker([&] {
    try {
      // The worker's components: its own session, connection and transaction.
      auto conn = std::make_unique<TIB_Connection>(nullptr);
      conn->SetDatabaseName(CZ(db_->ConnectString()));
      conn->SetUsername(kSysdbaUser);
      conn->SetPassword(kSysdbaPassword);
      conn->SetCharSet("WIN1250");
      conn->SetSQLDialect(3);
      conn->Open();
      auto tr = std::make_unique<TIB_Transaction>(nullptr);
      tr->SetIB_Connection(conn.get());
      auto d = std::make_unique<TIB_BDataset>(nullptr);
      d->SetIB_Connection(conn.get());
      d->SetIB_Transaction(tr.get());
      d->SQL()->SetText("select ID, NAME from T");
      d->Open();
      d->FetchAll();
      fetched = d->GetBufferRowCount();
      d.reset();
      tr->Rollback();
      tr.reset();
      conn.reset();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  worker.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(fetched, 200);
  EXPECT_TRUE(messages.empty()) << messages.size() << " messages delivered on the worker";
  EXPECT_TRUE(ticks.empty()) << ticks.size() << " ticks delivered on the worker";

  // The main thread's loop delivers them, on the main thread.
  messages.clear();
  ticks.clear();
  Application()->ProcessMessages();
  EXPECT_EQ(messages.size(), 20u);
  EXPECT_EQ(ticks.size(), 1u);
  for (std::thread::id id : messages) EXPECT_EQ(id, main_id);
  for (std::thread::id id : ticks) EXPECT_EQ(id, main_id);
  timer.SetEnabled(false);
}

}  // namespace fetch_thread_dbtest
}  // namespace pelvar::test
