// Blob streams and pictures in blob columns against real Firebird 3 (embedded): the
// statement's blob streams write a parameter and read a field; a picture saved into a
// blob parameter is stored by the server and loaded back from the fetched field, with
// the 8-byte header of picture subtypes 22 and 24 written before it and skipped when
// reading only when it matches the content.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine_db_fixture.h"
#include "dbclient/IB_Components_blobstream.h"
#include "dbengine/IB_Components_columns.h"
#include "dbengine/IB_Components_statement.h"
#include "platform/canvas.h"
#include "platform/sysutils.h"

namespace pelvar::test {
namespace {

// A picture whose stream format is its bytes: it reads what is left of the stream.
class BytesPicture : public TGraphic {
 public:
  explicit BytesPicture(std::string bytes = {}) : bytes(std::move(bytes)) {}
  int32_t Width() const override { return 1; }
  int32_t Height() const override { return 1; }
  void Draw(TCanvas&, const TRect&) override {}
  void SaveToStream(TStream& s) const override { s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size())); }
  void LoadFromStream(TStream& s) override {
    bytes.assign(static_cast<size_t>(s.Size() - s.Position()), '\0');
    if (!bytes.empty()) s.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  std::string bytes;
};

std::string Header(uint32_t length) {
  std::string h("\x01\x00\x00\x01", 4);
  h.append(reinterpret_cast<const char*>(&length), 4);
  return h;
}

class BlobGraphicDb : public EngineDbTest {
 protected:
  static void SetUpTestSuite() {
    MakeDatabase("test.fdb","create table P (ID integer not null primary key, PIC blob sub_type 0);\ncommit;\n");
  }
  void SetUp() override {
    Connect(db_->ConnectString(), false);
    insert_ = New("insert into P (ID, PIC) values (:ID, :PIC)");
    select_ = New("select PIC from P where ID = :ID");
  }

  TIB_DSQL* New(const std::string& sql) {
    auto* st = new TIB_DSQL(&form_);
    st->SetIB_Connection(conn_);
    st->SQL()->SetText(sql);
    st->Prepare();
    return st;
  }
  // Stores the picture through a parameter that the server describes with Subtype.
  void Store(int id, TGraphic* picture, int16_t subtype) {
    insert_->ParamByName("ID")->SetAsInteger(id);
    auto* pic = dynamic_cast<TIB_ColumnBlob*>(insert_->ParamByName("PIC"));
    ASSERT_NE(pic, nullptr);
    pic->PSQLVAR()->sqlsubtype = subtype;
    pic->Assign(picture);
    insert_->Execute();
  }
  TIB_ColumnBlob* Fetch(int id, int16_t subtype) {
    select_->ParamByName("ID")->SetAsInteger(id);
    select_->Execute();
    auto* pic = dynamic_cast<TIB_ColumnBlob*>(select_->FieldByName("PIC"));
    pic->PSQLVAR()->sqlsubtype = subtype;
    return pic;
  }

  TIB_DSQL* insert_ = nullptr;
  TIB_DSQL* select_ = nullptr;
};

TEST_F(BlobGraphicDb, PicturesRoundTripWithTheHeaderOfTheirSubtype) {
  const std::string bytes("GIF89a\x00\x01\x02", 9);
  BytesPicture plain(bytes), framed(bytes);
  Store(1, &plain, 0);
  Store(2, &framed, 22);
  Store(3, nullptr, 24);

  BytesPicture back;
  TIB_ColumnBlob* pic = Fetch(1, 0);
  EXPECT_EQ(pic->GetAsString(), bytes) << "no header for other subtypes";
  pic->AssignTo(&back);
  EXPECT_EQ(back.bytes, bytes);

  pic = Fetch(2, 22);
  EXPECT_EQ(pic->GetAsString(), Header(9) + bytes);
  pic->AssignTo(&back);
  EXPECT_EQ(back.bytes, bytes) << "the header is skipped";

  EXPECT_TRUE(Fetch(3, 24)->GetIsNull()) << "a nil picture stores nothing";

  // A header whose length does not match is part of the picture.
  BytesPicture odd(Header(99) + bytes);
  Store(4, &odd, 0);
  Fetch(4, 22)->AssignTo(&back);
  EXPECT_EQ(back.bytes, Header(99) + bytes);

  try {
    Fetch(1, 0)->AssignTo(static_cast<TGraphic*>(nullptr));
    ADD_FAILURE() << "loaded into no picture";
  } catch (const EIB_ColumnError& e) {
    EXPECT_EQ(e.Message(), CZ("Nemohu uložit do Graphic"));
  }
}

TEST_F(BlobGraphicDb, StatementBlobStreamsReadAndWriteTheColumns) {
  insert_->ParamByName("ID")->SetAsInteger(10);
  {
    std::unique_ptr<TIB_BlobStream> out = insert_->CreateBlobStream(insert_->ParamByName("PIC"), bmWrite);
    out->WriteBuffer("stream", 6);
    out->WriteBuffer(" data", 5);
    out->Close();
  }
  insert_->Execute();
  TIB_ColumnBlob* pic = Fetch(10, 0);
  std::unique_ptr<TIB_BlobStream> in = select_->CreateBlobStream(pic, bmRead);
  std::string back(static_cast<size_t>(in->Size()), '\0');
  in->ReadBuffer(back.data(), in->Size());
  EXPECT_EQ(back, "stream data");
  const Variant values = select_->GetFieldValues("PIC");
  EXPECT_EQ(values.AsString(), "stream data");

  // The length is asked of the server; a blob it cannot open has none, without an error.
  pic = Fetch(10, 0);
  EXPECT_EQ(pic->GetDataSize(), 11);
  EXPECT_FALSE(pic->GetIsLoaded()) << "the length came without the content";
  const ISC_QUAD bogus{0x7fff, 0x7ffffff0};
  std::memcpy(pic->DataPtr(), &bogus, sizeof bogus);
  select_->Fields()->SetRowLoaded(true, false, false);  // as fetched: not an edit
  EXPECT_EQ(pic->GetDataSize(), 0);
}

}  // namespace
}  // namespace pelvar::test
