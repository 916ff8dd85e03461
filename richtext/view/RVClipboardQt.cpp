/*
 * Translates between numbered clipboard formats holding raw bytes and Qt's QMimeData, in both
 * directions. The system clipboard and dropped data are listed with RVMimeDataFormats and copied
 * with RVMimeDataRead, while publishing goes through RVMimeDataWrite. A drag runs the other way:
 * TRVMimeData lists the formats of a data object up front and fetches their bytes when Qt asks for
 * a type. Text, pictures and URLs are converted to Qt's own forms, and other formats pass as bytes
 * under a MIME type that RVFormatMimeType and RVMimeTypeFormat map back and forth. The services
 * can be installed once the application object exists.
 */
#include "richtext/view/RVClipboardQt.h"

#include <QClipboard>
#include <QCursor>
#include <QDrag>
#include <QGuiApplication>
#include <QImage>
#include <QStyleHints>
#include <QUrl>
#include <algorithm>

#include "platform/codepage.h"
#include "richtext/model/RVConst.h"
#include "richtext/view/RVClipboard.h"
#include "richtext/view/RVDragDrop.h"

namespace pelvar {

namespace {
// Ends with the opening quote of the name, so the closing one must be added when a type is built
// and checked and cut off when it is parsed.
const char kWindowsMime[] = "application/x-qt-windows-mime;value=\"";

// Low byte first, closed by a two-byte zero: "A" becomes 41 00 00 00. A character outside the
// basic plane passes through as its two surrogate units.
std::string Utf16Block(const QString& text) {
  std::string r;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    r += static_cast<char>(u & 0xFF);
    r += static_cast<char>(u >> 8);
  }
  r.append(2, '\0');
  return r;
}

// Stops at the first zero unit or at the end of the data, so a missing terminator does no harm. An
// odd last byte is ignored: 5 bytes give at most two units.
QString FromUtf16Block(const std::string& data) {
  QString r;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    // The casts to uint8_t matter where char is signed: a low byte of E9 would otherwise be
    // extended to a negative number and overwrite the high byte.
    const char16_t u = static_cast<char16_t>(static_cast<uint8_t>(data[i]) | (static_cast<uint8_t>(data[i + 1]) << 8));
    if (u == 0) break;
    r += QChar(u);
  }
  return r;
}

// Text as other programs of this platform take it: the Windows clipboard's CR LF line ends
// become line feeds alone.
QString WithLineFeeds(QString text) { return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

// Gives a null image when the block cannot be read. The pixels are stored row by row from the top:
// in a picture 3 wide, x = 1, y = 2 is at index 2 * 3 + 1 = 7.
QImage ImageFromDIB(const std::string& dib) {
  TDIBPixels p;
  if (!ReadPackedDIB(dib, p)) return QImage();
  QImage image(p.Width, p.Height, QImage::Format_ARGB32);
  for (int32_t y = 0; y < p.Height; ++y)
    for (int32_t x = 0; x < p.Width; ++x)
      image.setPixel(x, y, p.Pixels[static_cast<size_t>(y) * static_cast<size_t>(p.Width) + static_cast<size_t>(x)]);
  return image;
}

// The inverse of ImageFromDIB, with the same row order. A null image must be refused by the caller
// beforehand, as RVMimeDataRead does.
std::string DIBFromImage(const QImage& source) {
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  TDIBPixels p;
  p.Width = image.width();
  p.Height = image.height();
  p.Pixels.resize(static_cast<size_t>(p.Width) * static_cast<size_t>(p.Height));
  for (int32_t y = 0; y < p.Height; ++y)
    for (int32_t x = 0; x < p.Width; ++x)
      p.Pixels[static_cast<size_t>(y) * static_cast<size_t>(p.Width) + static_cast<size_t>(x)] = image.pixel(x, y);
  return MakePackedDIB(p);
}

// Keeps the local files in their order and drops web addresses. An empty result is how the callers
// tell a list of links from a list of files.
std::vector<QUrl> FileUrls(const QMimeData& mime) {
  std::vector<QUrl> r;
  if (!mime.hasUrls()) return r;
  for (const QUrl& u : mime.urls())
    if (u.isLocalFile()) r.push_back(u);
  return r;
}
}  // namespace

QString RVFormatMimeType(uint16_t format) {
  if (format == CF_TEXT || format == CF_UNICODETEXT || format == CF_BITMAP || format == CF_DIB ||
      format == CF_HDROP || format == 0)
    return QString();
  // RTF, PNG and JFIF are matched before the name lookup below, which would otherwise wrap them in
  // the Windows type that other programs here do not look for.
  if (format == CFRV_RTF()) return QStringLiteral("text/rtf");
  if (format == CFRV_URL()) return QString();
  if (format == CFRV_PNG()) return QStringLiteral("image/png");
  if (format == CFRV_JFIF()) return QStringLiteral("image/jpeg");
  const AnsiString name = GetClipboardFormatName(format);
  // A format registered as "Foo" becomes application/x-qt-windows-mime;value="Foo".
  if (!name.empty()) return QString::fromUtf8(kWindowsMime) + QString::fromStdString(AnsiToUtf8(name)) + "\"";
  // Without a name the id itself travels in decimal, and RVMimeTypeFormat parses it back.
  return QStringLiteral("application/x-pelvar-clipboard-format;value=%1").arg(format);
}

uint16_t RVMimeTypeFormat(const QString& mime) {
  if (mime == "text/rtf" || mime == "application/rtf") return CFRV_RTF();
  if (mime == "image/png") return CFRV_PNG();
  if (mime == "image/jpeg") return CFRV_JFIF();
  const QString prefix = QString::fromUtf8(kWindowsMime);
  if (mime.startsWith(prefix) && mime.endsWith('"')) {
    // The final 1 takes off the closing quote: for "Foo" the whole type has 41 characters and the
    // prefix 37, which leaves 3 for the name.
    const QString name = mime.mid(prefix.size(), mime.size() - prefix.size() - 1);
    return RegisterClipboardFormat(Utf8ToAnsi(name.toStdString()));
  }
  const QString own = QStringLiteral("application/x-pelvar-clipboard-format;value=");
  if (mime.startsWith(own)) {
    bool ok = false;
    const uint32_t id = mime.mid(own.size()).toUInt(&ok);
    // The range is checked before narrowing, since 65537 would otherwise wrap round to 1, which is
    // CF_TEXT.
    return ok && id <= 0xFFFF ? static_cast<uint16_t>(id) : 0;
  }
  return 0;
}

std::vector<uint16_t> RVMimeDataFormats(const QMimeData& mime) {
  std::vector<uint16_t> r;
  // Skips types without a format (0) and repeats, such as text/rtf and application/rtf offered
  // together. The first occurrence sets the place in the list.
  auto add = [&](uint16_t f) {
    if (f && std::find(r.begin(), r.end(), f) == r.end()) r.push_back(f);
  };
  for (const QString& m : mime.formats()) add(RVMimeTypeFormat(m));
  if (mime.hasUrls()) {
    // One local file is enough to offer the list as files; its web addresses are then left out by
    // FileUrls. A list with no local file is offered as a URL.
    if (!FileUrls(mime).empty())
      add(CF_HDROP);
    else
      add(CFRV_URL());
  }
  if (mime.hasText()) {
    add(CF_UNICODETEXT);
    add(CF_TEXT);
  }
  if (mime.hasImage()) {
    add(CF_DIB);
    add(CF_BITMAP);
  }
  return r;
}

bool RVMimeDataRead(const QMimeData& mime, uint16_t format, std::string& data) {
  if (format == CF_UNICODETEXT || format == CF_TEXT) {
    if (!mime.hasText()) return false;
    const QString text = mime.text();
    if (format == CF_UNICODETEXT) {
      data = Utf16Block(text);
    } else {
      // The narrow form goes through the ANSI conversion, so characters outside that code page do
      // not survive it; CF_UNICODETEXT keeps them.
      data = FromWide(text.toStdU16String());
      data += '\0';
    }
    return true;
  }
  if (format == CF_BITMAP || format == CF_DIB) {
    if (!mime.hasImage()) return false;
    // hasImage tells just that image data is present; the variant may still not convert to a
    // QImage, so the result is tested before a DIB is made.
    const QImage image = qvariant_cast<QImage>(mime.imageData());
    if (image.isNull()) return false;
    data = DIBFromImage(image);
    return true;
  }
  if (format == CF_HDROP) {
    const std::vector<QUrl> urls = FileUrls(mime);
    if (urls.empty()) return false;
    std::vector<AnsiString> names;
    for (const QUrl& u : urls) names.push_back(Utf8ToAnsi(u.toLocalFile().toStdString()));
    data = RVMakeDropFiles(names, true);
    return true;
  }
  if (format == CFRV_URL()) {
    if (!mime.hasUrls() || mime.urls().isEmpty()) return false;
    // A URL block holds a single address, so the first of the list is taken and the others are
    // ignored.
    data = Utf8ToAnsi(mime.urls().first().toString().toStdString());
    data += '\0';
    return true;
  }
  // Format 0 ends here too: its type is empty, so the read reports false.
  const QString type = RVFormatMimeType(format);
  if (type.isEmpty() || !mime.hasFormat(type)) return false;
  const QByteArray bytes = mime.data(type);
  data.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
  return true;
}

// Undoes the conversions of RVMimeDataRead. A picture or file block that cannot be parsed adds
// nothing, and the data already in mime stays.
void RVMimeDataWrite(QMimeData& mime, uint16_t format, const std::string& data) {
  if (format == CF_UNICODETEXT) {
    mime.setText(WithLineFeeds(FromUtf16Block(data)));
  } else if (format == CF_TEXT) {
    // Without a zero byte, find gives npos and substr takes the whole block, so unterminated text
    // is accepted.
    mime.setText(WithLineFeeds(QString::fromStdU16String(ToWide(data.substr(0, data.find('\0'))))));
  } else if (format == CF_BITMAP || format == CF_DIB) {
    const QImage image = ImageFromDIB(data);
    if (!image.isNull()) mime.setImageData(image);
  } else if (format == CFRV_URL()) {
    mime.setUrls({QUrl(QString::fromStdString(AnsiToUtf8(data.substr(0, data.find('\0')))))});
  } else if (format == CF_HDROP) {
    std::vector<AnsiString> names;
    if (RVReadDropFiles(data, names)) {
      QList<QUrl> urls;
      for (const AnsiString& n : names) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(AnsiToUtf8(n))));
      mime.setUrls(urls);
    }
  } else {
    const QString type = RVFormatMimeType(format);
    if (!type.isEmpty()) mime.setData(type, QByteArray(data.data(), static_cast<qsizetype>(data.size())));
  }
}

// ---- Clipboard -------------------------------------------------------------------------------------

TQtClipboard::TQtClipboard(QClipboard* clipboard)
    : clipboard_(clipboard ? clipboard : QGuiApplication::clipboard()) {}

// CF_TEXT and CF_DIB are taken out of the list, yet ReadData still serves them when asked. An
// empty vector is returned when the clipboard gives no data.
std::vector<uint16_t> TQtClipboard::ReadFormats() {
  const QMimeData* mime = clipboard_->mimeData();
  if (!mime) return {};
  std::vector<uint16_t> r = RVMimeDataFormats(*mime);
  // The platform lists the synthesised twins itself.
  r.erase(std::remove_if(r.begin(), r.end(), [](uint16_t f) { return f == CF_TEXT || f == CF_DIB; }), r.end());
  return r;
}

bool TQtClipboard::ReadData(uint16_t format, std::string& data) {
  const QMimeData* mime = clipboard_->mimeData();
  return mime && RVMimeDataRead(*mime, format, data);
}

// All formats go into one QMimeData because setMimeData replaces the whole clipboard content;
// setting them one by one would leave just the last.
void TQtClipboard::Publish(const std::vector<std::pair<uint16_t, std::string>>& content) {
  auto* mime = new QMimeData();
  // Unicode text wins over the narrow form when both were put.
  for (const auto& c : content)
    if (c.first != CF_UNICODETEXT) RVMimeDataWrite(*mime, c.first, c.second);
  for (const auto& c : content)
    if (c.first == CF_UNICODETEXT) RVMimeDataWrite(*mime, c.first, c.second);
  clipboard_->setMimeData(mime);  // the clipboard owns it
}

// ---- Dropped data ------------------------------------------------------------------------------------

TQtMimeDataObject::TQtMimeDataObject(const QMimeData& mime) {
  // The bytes are copied now, not on request, because mime is gone after the drop event and this
  // object may be read later.
  for (uint16_t f : RVMimeDataFormats(mime)) {
    std::string data;
    // A format that was listed but cannot be read, such as a null image, is left out.
    if (RVMimeDataRead(mime, f, data)) Set(f, std::move(data), RVFormatEtc(f).tymed);
  }
}

// ---- Dragged data --------------------------------------------------------------------------------------

TRVMimeData::TRVMimeData(IDataObject* data_object) : data_object_(data_object) {
  std::shared_ptr<IEnumFORMATETC> e;
  // The formats are read once, one per call of Next, and kept in the source's order. The data
  // object is held as a plain pointer, so it must stay alive while this object can still be asked
  // for data.
  if (data_object_ && data_object_->EnumFormatEtc(DATADIR_GET, e) == S_OK && e) {
    std::vector<FORMATETC> one;
    while (e->Next(1, one, nullptr) == S_OK) formats_.push_back(one[0].cfFormat);
  }
}

bool TRVMimeData::Fetch(uint16_t format, std::string& data) const {
  STGMEDIUM medium;
  if (!data_object_ || data_object_->GetData(RVFormatEtc(format), medium) != S_OK || !medium.hGlobal) return false;
  // The bytes are copied out before the medium is released, as its memory may not be used
  // afterwards.
  data = medium.hGlobal->Data;
  ReleaseStgMedium(medium);
  return true;
}

// Both text formats share one type and both bitmap formats another, hence the checks for repeats.
// application/x-qt-image is the type by which Qt recognises image data.
QStringList TRVMimeData::formats() const {
  QStringList r;
  for (uint16_t f : formats_) {
    if (f == CF_TEXT || f == CF_UNICODETEXT) {
      if (!r.contains("text/plain")) r << "text/plain";
    } else if (f == CF_BITMAP || f == CF_DIB) {
      if (!r.contains("application/x-qt-image")) r << "application/x-qt-image";
    } else {
      const QString t = RVFormatMimeType(f);
      if (!t.isEmpty()) r << t;
    }
  }
  return r;
}

bool TRVMimeData::hasFormat(const QString& mime) const { return formats().contains(mime); }

QVariant TRVMimeData::retrieveData(const QString& mime, QMetaType type) const {
  std::string data;
  if (mime == "text/plain") {
    // The wide text is preferred when the source lists it, since the narrow form may have lost
    // characters.
    const bool unicode = std::find(formats_.begin(), formats_.end(), CF_UNICODETEXT) != formats_.end();
    if (!Fetch(unicode ? CF_UNICODETEXT : CF_TEXT, data)) return QVariant();
    return WithLineFeeds(unicode ? FromUtf16Block(data)
                                 : QString::fromStdU16String(ToWide(data.substr(0, data.find('\0')))));
  }
  if (mime == "application/x-qt-image") {
    if (!Fetch(CF_BITMAP, data)) return QVariant();
    return ImageFromDIB(data);
  }
  const uint16_t f = RVMimeTypeFormat(mime);
  // The source is asked just for formats it enumerated; any other type goes to the base class.
  if (!f || std::find(formats_.begin(), formats_.end(), f) == formats_.end() || !Fetch(f, data))
    return QMimeData::retrieveData(mime, type);
  return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
}

// ---- Drag service -----------------------------------------------------------------------------------------

HRESULT TQtDragDropService::DoDragDrop(IDataObject* data_object, IDropSource* source, uint32_t ok_effects,
                                       uint32_t& effect) {
  // Set before the first return, so that a refused drag leaves no stale effect with the caller.
  effect = DROPEFFECT_NONE;
  if (!data_object || !source) return E_INVALIDARG;
  QObject* owner = QGuiApplication::instance();
  if (!owner) return E_FAIL;
  // Without a display there is nothing to drag over: the drag is cancelled at once, as the
  // headless service does.
  if (QGuiApplication::platformName() == "offscreen" || QGuiApplication::platformName() == "minimal")
    return TDragDropService::DoDragDrop(data_object, source, ok_effects, effect);
  // The drag starts from a posted message: when the button was already released by then,
  // the press was a click and no drag runs.
  if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
    source->QueryContinueDrag(false, 0);
    return DRAGDROP_S_CANCEL;
  }
  const QPoint start = QCursor::pos();
  auto* drag = new QDrag(owner);
  // The QDrag takes ownership of the mime data, so it is not deleted here.
  drag->setMimeData(new TRVMimeData(data_object));
  // Copy, move and link are 1, 2 and 4 both as DROPEFFECT values and as Qt actions, so the low
  // three bits carry over by a cast.
  const Qt::DropActions actions = Qt::DropActions(static_cast<int>(ok_effects & 7));
  const Qt::DropAction action = drag->exec(actions, (ok_effects & DROPEFFECT_MOVE) ? Qt::MoveAction : Qt::CopyAction);
  drag->deleteLater();
  // Qt runs the whole drag itself: the source learns that the drag moved when the
  // pointer travelled the drag distance.
  if ((QCursor::pos() - start).manhattanLength() >= QGuiApplication::styleHints()->startDragDistance())
    source->QueryContinueDrag(false, MK_LBUTTON);
  // The mask also reduces Qt::TargetMoveAction (0x8002) to 2, a plain move. An ignored drop is 0
  // and is reported as a cancel.
  effect = static_cast<uint32_t>(action) & 7;
  return effect == DROPEFFECT_NONE ? DRAGDROP_S_CANCEL : DRAGDROP_S_DROP;
}

void RVInstallQtServices() {
  static bool done = false;
  // A call made before the application exists returns without setting done, so a later call can
  // still install the services.
  if (done || !QGuiApplication::instance()) return;
  done = true;
  // Static, because the pointers handed over below stay in use after this function returns. The
  // clipboard object is built after the check above, as its constructor asks QGuiApplication for
  // the clipboard.
  static TQtClipboard clipboard;
  static TQtDragDropService drags;
  // The setter returns what was installed before; if there was something, it is put straight back.
  if (TClipboard* previous = SetClipboard(&clipboard)) SetClipboard(previous);
  if (TDragDropService* previous = SetDragDropService(&drags)) SetDragDropService(previous);
}

// The flags are combined bit by bit: the left button with Ctrl gives MK_LBUTTON | MK_CONTROL, 1 +
// 8 = 9. Other modifiers and buttons are ignored.
uint32_t RVQtKeyState(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
  uint32_t k = 0;
  if (buttons & Qt::LeftButton) k |= MK_LBUTTON;
  if (buttons & Qt::RightButton) k |= MK_RBUTTON;
  if (buttons & Qt::MiddleButton) k |= MK_MBUTTON;
  if (modifiers & Qt::ShiftModifier) k |= MK_SHIFT;
  if (modifiers & Qt::ControlModifier) k |= MK_CONTROL;
  if (modifiers & Qt::AltModifier) k |= MK_ALT;
  return k;
}

}  // namespace pelvar
