// The status inspector's items: durations, categories, detail lines, the summary and the
// tree, over real library components and small stand-ins for forms, data modules,
// datasets and data sources.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dbclient/IB_Components.h"
#include "dbclient/IB_StatusItems.h"
#include "dbengine/IB_Components_statement.h"
#include "platform/dateutils.h"
#include "platform/sysutils.h"

namespace pelvar {
namespace ib_statusitems_test {

// It is both an owned, nameable TComponent and an IB_StatusForm, so one object can go to
// AddComponent and still be sorted under Forms.
class FakeForm : public TComponent, public IB_StatusForm {
 public:
  // Visibility is fixed at construction. Rig makes one visible and one hidden form, which gives
  // "Forms=2 (Visible=1)" in the summary.
  FakeForm(TComponent* owner, bool visible) : TComponent(owner), visible_(visible) {}
  bool StatusVisible() const override { return visible_; }

 private:
  bool visible_;
};

// It overrides nothing: being an IB_StatusDataModule is enough to place it under DataModules.
class FakeDataModule : public TComponent, public IB_StatusDataModule {
 public:
  using TComponent::TComponent;
};

// As a TIB_DSQL it lands in the Statements category, yet the summary counts it under Datasets and
// leaves it out of the statement count.
class FakeDataset : public TIB_DSQL, public IB_StatusDataset {
 public:
  // The three values are fixed answers, independent of any database, so a dataset can report
  // Active=True while its statement is still unprepared.
  FakeDataset(TComponent* owner, bool active, int32_t buffer, int32_t state)
      : TIB_DSQL(owner), active_(active), buffer_(buffer), state_(state) {}
  bool StatusActive() const override { return active_; }
  int32_t StatusBufferCount() const override { return buffer_; }
  int32_t StatusState() const override { return state_; }

 private:
  bool active_;
  int32_t buffer_;
  int32_t state_;
};

class FakeDataSource : public TComponent, public IB_StatusDataSource {
 public:
  // The dataset is a borrowed pointer and must stay alive as long as it may be asked for; in Rig
  // both belong to the same data module.
  FakeDataSource(TComponent* owner, TComponent* dataset, int32_t links)
      : TComponent(owner), dataset_(dataset), links_(links) {}
  TComponent* StatusDataset() const override { return dataset_; }
  int32_t StatusDataLinkCount() const override { return links_; }

 private:
  TComponent* dataset_;
  int32_t links_;
};

// Copies the lines out, so a later FillDetails on the same item cannot change what was captured,
// and whole lists can be compared at once.
std::vector<std::string> Lines(TStringList* list) {
  std::vector<std::string> r;
  for (int32_t i = 0; i < list->Count(); ++i) r.push_back(list->Strings(i));
  return r;
}

// Addresses differ from run to run, so the expected text has to be built from the live pointer in
// the format the items print.
std::string HexOf(const void* p) {
  return "$" + IntToHex(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)), 8);
}

TEST(StatusItems, FormatDuration) {
  // Durations are fractions of a day, so one second is 1/86400.
  const double second = 1.0 / 86400;
  struct Case {
    double days;
    const char* text;
  };
  // Zero, negative and NaN give no text. Fields are not zero-padded, and a day count with "+"
  // appears only from one full day on: 1.5 days is "1+12:0:0", while 59.4 seconds shows as 59.
  const Case cases[] = {
      {0, ""},
      {-1, ""},
      {std::nan(""), ""},
      {second, "0:0:1"},
      {1.0 / 24, "1:0:0"},
      {59 * second + 0.4 * second, "0:0:59"},
      {1.5, "1+12:0:0"},
      {2 + (3 * 3600 + 4 * 60 + 5) * second, "2+3:4:5"},
      {400, "400+0:0:0"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.days), c.text) << c.days;
}

// A data module with a session, a connection, a transaction on it, a plain statement, a
// dataset and a data source over the dataset, and a form; all known to the inspector.
struct Rig {
  // Root owns dm and both forms, and dm owns the rest, so the raw pointers below need no delete.
  // The members initialise in this order, and each owner has to exist before what it owns.
  TComponent root{nullptr};
  FakeDataModule* dm = new FakeDataModule(&root);
  TIB_Session* session = new TIB_Session(dm);
  TIB_Connection* conn = new TIB_Connection(dm);
  TIB_Transaction* tr = new TIB_Transaction(dm);
  TIB_DSQL* stmt = new TIB_DSQL(dm);
  // The 120 shows up as Buffer and Max_Buffer, and state 3 is printed as "Browse".
  FakeDataset* ds = new FakeDataset(dm, true, 120, 3);
  FakeDataSource* src = new FakeDataSource(dm, ds, 2);
  FakeForm* form = new FakeForm(&root, true);
  FakeForm* hidden = new FakeForm(&root, false);
  // Declared last and so destroyed first, while the components it knows are still alive.
  TInterestingInspector inspector;

  // The second form and the data source get no name, which is why they appear further down as "
  // (FakeForm)" and "  (FakeDataSource)".
  Rig() {
    dm->SetName("DM");
    session->SetName("S1");
    conn->SetName("Conn");
    tr->SetName("Tr");
    stmt->SetName("Stmt");
    ds->SetName("Ds");
    form->SetName("Form1");
    // Only the first colon separates the server: the details show "srv" as Server and keep the
    // drive's colon in the Path "C:\Data\Main.fdb".
    conn->SetDatabaseName("srv:C:\\Data\\Main.fdb");
    conn->SetUsername("SYSDBA");
    // These links, not ownership, put Tr, Stmt and Ds under Conn in the tree and into the counts
    // of the connection's and transaction's details.
    tr->SetIB_Connection(conn);
    stmt->SetIB_Connection(conn);
    stmt->SetIB_Transaction(tr);
    ds->SetIB_Connection(conn);
    ds->SetIB_Transaction(tr);
    for (TComponent* c : std::initializer_list<TComponent*>{form, hidden, dm, session, conn, tr,
                                                            stmt, ds, src}) {
      inspector.AddComponent(c);
    }
  }
};

TEST(StatusItems, CategoriesFollowTheComponentKind) {
  Rig rig;
  struct Case {
    TComponent* c;
    const char* category;
  };
  const Case cases[] = {
      {rig.form, "[ Forms ]"},          {rig.dm, "[ DataModules ]"},
      {rig.conn, "[ Connections ]"},    {rig.tr, "[ Transactions ]"},
      {rig.stmt, "[ Statements ]"},     {rig.ds, "[ Statements ]"},
      {rig.src, "[ DataSources ]"},
  };
  for (const Case& c : cases) {
    // CreateItem picks the item class from the component's kind, and that class supplies the
    // category.
    auto item = TInterestingInspector::CreateItem(&rig.inspector, c.c);
    ASSERT_NE(item, nullptr) << c.category;
    EXPECT_EQ(item->GetCategory(), c.category);
  }
  // A session has no item of its own, so the factory returns null, although AddComponent accepts
  // the session as known.
  EXPECT_EQ(TInterestingInspector::CreateItem(&rig.inspector, rig.session), nullptr);
  // The base item answers "[?]" even for a connection, because the category comes from the item's
  // class and not from the component.
  EXPECT_EQ(TInterestingItem(&rig.inspector, rig.conn).GetCategory(), "[?]");
}

TEST(StatusItems, BaseLinesNameClassOwnerAndSession) {
  TComponent owner(nullptr);
  owner.SetName("Owner1");
  auto* conn = new TIB_Connection(&owner);
  // An item can be filled without an inspector.
  TInterestingConnection item(nullptr, conn);
  item.FillDetails();
  std::vector<std::string> lines = Lines(item.Details());
  ASSERT_GE(lines.size(), 4u);
  // Without a name the line falls back to two blanks and the class in parentheses.
  EXPECT_EQ(lines[0], "Name=  (TIB_Connection)");
  EXPECT_EQ(lines[1], "Class=TIB_Connection  (Instance=" + HexOf(conn) + ")");
  EXPECT_EQ(lines[2], "Owner=Owner1: TComponent");
  // Describing it did not make it search for a session.
  EXPECT_EQ(lines[3], "Session=_nil_ ");
  EXPECT_EQ(conn->AssignedSession(), nullptr);

  TIB_Session session(nullptr);
  conn->SetIB_Session(&session);
  conn->SetName("Conn");
  // Filling again replaces the earlier lines instead of appending, so index 0 now holds the new
  // name.
  item.FillDetails();
  lines = Lines(item.Details());
  EXPECT_EQ(lines[0], "Name=Conn");
  EXPECT_EQ(lines[3], "Session=" + HexOf(&session) + " (_unnamed_)");
  session.SetName("S1");
  item.FillDetails();
  EXPECT_EQ(Lines(item.Details())[3], "Session=" + HexOf(&session) + " (S1)");
  // The session is destroyed before the owner that deletes conn, so the link is cut while both
  // still exist.
  conn->SetIB_Session(nullptr);

  TComponent plain(nullptr);
  TInterestingItem ownerless(nullptr, &plain);
  ownerless.FillDetails();
  EXPECT_EQ(Lines(ownerless.Details())[2], "Owner=_nil_ ");
  // A plain TComponent gets three base lines, as the Session line is missing. Code that skips base
  // lines must use 3 or 4 depending on the component.
  EXPECT_EQ(Lines(ownerless.Details()).size(), 3u);
  TInterestingItem none(nullptr, nullptr);
  none.FillDetails();
  // A null component is accepted and yields this single line.
  EXPECT_EQ(Lines(none.Details()), (std::vector<std::string>{"Name=_nil_ "}));
}

TEST(StatusItems, ConnectionTransactionStatementAndDataSourceDetails) {
  Rig rig;
  auto details = [&rig](TComponent* c) {
    TInterestingItem* item = rig.inspector.AddItem(c);
    item->FillDetails();
    std::vector<std::string> all = Lines(item->Details());
    // The four skipped lines are Name, Class, Owner and Session, so this helper fits only
    // components that have a Session line.
    return std::vector<std::string>(all.begin() + 4, all.end());  // past the base lines
  };
  // Read from the connection, so the test does not depend on the library's default values.
  const std::string page_size = std::to_string(rig.conn->GetPageSize());
  const std::string sweep = std::to_string(rig.conn->GetSweepInterval());
  // The statement count is 1 although two TIB_DSQL objects use the connection, because Ds is
  // counted as a dataset.
  EXPECT_EQ(details(rig.conn),
            (std::vector<std::string>{"Connected=False", "Server=srv", "Path=C:\\Data\\Main.fdb",
                                      "Protocol=TCP/IP", "Username=SYSDBA", "Version=4.8.7",
                                      "Page Size=" + page_size, "Sweep Interval=" + sweep,
                                      "Transactions=1 (Active=0)  OAT=",
                                      "Datasets=1 (Active=1)  Max_Buffer=120",
                                      "Statements=1 (Active=0)"}));
  EXPECT_EQ(details(rig.tr),
            (std::vector<std::string>{"Started=False", "Isolation=Read-Committed",
                                      "Post Pending Count=0", "Paused=False",
                                      "Pause Disabled=False", "AutoCommit=False",
                                      TransactionStateText(rig.tr->State()),
                                      "Time Active=", "Connections=1 (Active=0)",
                                      "Datasets=1 (Active=1)  Max_Buffer=120",
                                      "Statements=1 (Active=0)"}));
  // A plain statement has no State line; the dataset below has one, and its single data source is
  // the one that points at it.
  EXPECT_EQ(details(rig.stmt),
            (std::vector<std::string>{"Active=False", "Prepared=False", "Statement Handle=0",
                                      "Connection=Conn", "Transaction=Tr", "Buffer=0",
                                      "DataSources=0"}));
  EXPECT_EQ(details(rig.ds),
            (std::vector<std::string>{"Active=True", "Prepared=False", "Statement Handle=0",
                                      "Connection=Conn", "Transaction=Tr", "Buffer=120",
                                      "State=Browse", "DataSources=1"}));
  TInterestingItem* src = rig.inspector.AddItem(rig.src);
  src->FillDetails();
  std::vector<std::string> lines = Lines(src->Details());
  EXPECT_EQ(lines[0], "Name=  (FakeDataSource)");
  // Taken from the end, so the result does not depend on how many base lines come first.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"Dataset=Ds", "Data Links=2"}));
}

TEST(StatusItems, SummaryCountsAllOrOneOwnersComponents) {
  // The clock is frozen before anything is read, so the "Last Refresh" line can be compared
  // exactly.
  SetNowSource([] { return EncodeDate(2008, 5, 6) + EncodeTime(7, 8, 9, 0); });
  Rig rig;
  TInterestingItem* item = rig.inspector.AddItem(rig.form);
  // With a null owner the summary covers every known component, whatever component the item itself
  // stands for.
  item->AddSummary(nullptr);
  const std::string refresh = "Last Refresh=" + DateTimeToStr(Now());
  std::vector<std::string> lines = Lines(item->Details());
  // Nine lines for the known components, the time and the separator, then seven for the default
  // session. The indexes below rely on this.
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 9),
            (std::vector<std::string>{
                "Connections=1 (Active=0)", "Transactions=1 (Active=0)  OAT=",
                "Datasets=1 (Active=1)  Max_Buffer=120", "Statements=1 (Active=0)",
                "DataSources=1 (Data Links=2)", "Forms=2 (Visible=1)", "DataModules=1", refresh,
                "- - - - -=- - - - -"}));
  // Only the prefixes are checked, since the session's address and list sizes are not fixed here.
  EXPECT_EQ(lines[9].rfind("Default Session=", 0), 0u) << lines[9];
  EXPECT_EQ(lines[10].rfind("Session Connections=", 0), 0u);
  EXPECT_EQ(lines[13].rfind("Session Statements=", 0), 0u);
  EXPECT_EQ(lines[15].rfind("Session Data Links=", 0), 0u);

  // The data module's own summary, in its details: only what it owns.
  TInterestingItem* dm = rig.inspector.AddItem(rig.dm);
  dm->FillDetails();
  lines = Lines(dm->Details());
  // Restricted to one owner, the summary drops the Forms and DataModules counts and the whole
  // session part, and ends with the refresh time.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
            (std::vector<std::string>{"Connections=1 (Active=0)", "Transactions=1 (Active=0)  OAT=",
                                      "Datasets=1 (Active=1)  Max_Buffer=120",
                                      "Statements=1 (Active=0)", "DataSources=1 (Data Links=2)",
                                      refresh}));
  // The form owns nothing.
  TInterestingItem* form = rig.inspector.AddItem(rig.form);
  form->FillDetails();
  lines = Lines(form->Details());
  // Counts of zero are still printed, so the lines keep their places.
  EXPECT_EQ(lines[3], "Connections=0 (Active=0)");
  EXPECT_EQ(lines.back(), refresh);
  // Removes the frozen clock so that later tests do not read it.
  SetNowSource({});
}

// The summary's session part reads the session's lists: statements less datasets.
TEST(StatusItems, SummaryShowsTheDefaultSessionsListSizes) {
  TComponent owner(nullptr);
  auto* conn = new TIB_Connection(&owner);
  auto* stmt = new TIB_DSQL(&owner);
  auto* ds = new FakeDataset(&owner, false, 0, 0);
  TIB_Session* s = GetDefaultSession();
  conn->SetIB_Session(s);
  stmt->SetIB_Session(s);
  ds->SetIB_Session(s);
  TInterestingInspector inspector;
  // Without a component the item holds nothing but the summary.
  TInterestingItem item(&inspector, nullptr);
  item.AddSummary(nullptr);
  std::vector<std::string> lines = Lines(item.Details());
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[9], "Default Session=" + HexOf(s) + " (REZ_DefaultSession)");
  // The expected sizes are read from the session itself, so anything else already registered with
  // the shared default session does not matter.
  const std::string sizes[] = {
      "Session Connections=" + std::to_string(s->ConnectionList().size()),
      "Session Transactions=" + std::to_string(s->TransactionList().size()),
      "Session Datasets=" + std::to_string(s->DatasetList().size()),
      "Session Statements=" +
          std::to_string(s->StatementList().size() - s->DatasetList().size()),
      "Session DataSources=" + std::to_string(s->DataSourceList().size()),
      "Session Data Links=" + std::to_string(s->DataLinkList().size())};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(lines[10 + i], sizes[i]);
  // A fixed number as well, because comparing sizes alone would also pass if the connection had
  // never reached the list.
  EXPECT_EQ(lines[10], "Session Connections=1");
}

TEST(StatusItems, TreeHasOneHeaderPerCategoryAndForgetsComponentsThatGo) {
  Rig rig;
  // Refresh builds the nodes and also fills the items' details, which is why Details can be read
  // below without a FillDetails call.
  rig.inspector.Refresh();
  TInterestingNode& root = rig.inspector.Root();
  std::vector<std::string> headers;
  for (auto& n : root.Children) headers.push_back(n->Text);
  // The session adds no header, as it has no item.
  EXPECT_EQ(headers, (std::vector<std::string>{"[ Forms ]", "[ DataModules ]", "[ Connections ]",
                                               "[ Transactions ]", "[ Statements ]",
                                               "[ DataSources ]"}));
  auto texts = [](const TInterestingNode& n) {
    std::vector<std::string> r;
    for (auto& c : n.Children) r.push_back(c->Text);
    return r;
  };
  EXPECT_EQ(texts(*root.Children[0]), (std::vector<std::string>{"Form1", "  (FakeForm)"}));
  ASSERT_EQ(root.Children[2]->Children.size(), 1u);
  // This reference is used again after the transaction is deleted, so the deletion has to edit the
  // tree in place. It is not read after the second Refresh.
  const TInterestingNode& conn = *root.Children[2]->Children[0];
  EXPECT_EQ(conn.Text, "Conn");
  EXPECT_EQ(texts(conn), (std::vector<std::string>{"Tr", "Stmt", "Ds"}));
  EXPECT_GT(conn.Item->Details()->Count(), 4);
  const TInterestingNode& ds = *root.Children[4]->Children[1];
  // Children are the linked components, so one component can appear in several places: Tr stands
  // under its own header, under Conn and under Ds.
  EXPECT_EQ(texts(ds), (std::vector<std::string>{"Conn", "Tr", "  (FakeDataSource)"}));
  EXPECT_EQ(texts(*root.Children[5]->Children[0]), (std::vector<std::string>{"Ds"}));

  // A component that goes takes its items with it, also where it is only a child.
  delete rig.tr;
  EXPECT_EQ(texts(conn), (std::vector<std::string>{"Stmt", "Ds"}));
  // The header itself stays, only without children.
  EXPECT_TRUE(root.Children[3]->Children.empty());
  rig.inspector.Refresh();
  // Nine components were added, the session among them, and one is gone.
  EXPECT_EQ(rig.inspector.Known().size(), 8u);
}

}  // namespace ib_statusitems_test
}  // namespace pelvar
