// The connection component through the server on localhost, the password checked.
#include <gtest/gtest.h>

#include "connection_calls.h"

namespace pelvar::test {
namespace {

TEST(ConnectionServer, OpenAndCloseSendTheEventsInOrder) {
  PELVAR_REQUIRE_SERVER();
  CheckOpenAndClose(FbTestDb::Mode::Server);
}

TEST(ConnectionServer, FailedAttachNamesTheCzechFileReadably) {
  PELVAR_REQUIRE_SERVER();
  CheckFailedAttachNamesTheCzechFileReadably(FbTestDb::Mode::Server);
}

// A refused login must leave the same connection object usable: the second half opens it again
// with the right password.
TEST(ConnectionServer, WrongPasswordRaisesTheServerErrorAndStaysDisconnected) {
  PELVAR_REQUIRE_SERVER();
  auto fb = FbTestDb::Create(FbTestDb::Mode::Server);
  ConnectionRig rig(fb->ConnectString());
  rig.conn->SetPassword("wrong");
  try {
    rig.conn->Open();
    // Records the failure without leaving the test, so the checks after the try block still run.
    ADD_FAILURE() << "the server accepted a wrong password";
  } catch (const EIB_ISCError& e) {
    // The exact code keeps any other failure to open from passing as a refused password.
    EXPECT_EQ(e.ERRCODE(), 335544472);
    EXPECT_EQ(e.Sender(), rig.conn);
  }
  EXPECT_FALSE(rig.conn->GetConnected());
  // Comparing the whole vector also fails on an extra event, such as one sent after a successful
  // connect.
  EXPECT_EQ(rig.log, (std::vector<std::string>{"BeforeConnect-", "cet7"}));

  // The right password from the environment when none is set.
  rig.conn->SetPassword("");
  setenv("ISC_PASSWORD", kSysdbaPassword, 1);
  rig.conn->Open();
  unsetenv("ISC_PASSWORD");
  EXPECT_TRUE(rig.conn->GetConnected());
  // The variable is already unset here, so the value must have been kept from the attach.
  EXPECT_EQ(rig.conn->AttachPassword(), kSysdbaPassword);
  rig.conn->Close();
}

TEST(ConnectionServer, RefusedDetachIsReported) {
  PELVAR_REQUIRE_SERVER();
  CheckRefusedDetachIsReported(FbTestDb::Mode::Server);
}

TEST(ConnectionServer, CreateAndDropDatabase) {
  PELVAR_REQUIRE_SERVER();
  CheckCreateAndDrop(FbTestDb::Mode::Server);
}


}  // namespace
}  // namespace pelvar::test
