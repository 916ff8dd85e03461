/*
 * Holds the kit's message texts by numeric code and finds a text from its code. There are two
 * tables: the main one, with codes 1 to 513, and a short one for the kit's own failures, with
 * codes 600 to 604. Each sits behind an accessor that builds it on the first call and then hands
 * out the same read-only vector. The lookup by code walks the main table and then the short one,
 * so callers need not know which table holds a code. It needs no set-up call beforehand.
 */
#include "archive/abconst.h"

namespace pelvar {

namespace {

// The default (English) texts. Filled once at start-up; a translation would replace
// the texts here and keep the codes.
std::vector<AbStrRec> MakeTable() {
  // The numbers are the link to the constants in abconst.h: AbZipBadCRC is 23 there, so record 23
  // must stay the CRC text. Codes have gaps (39, 44 to 49, 65 to 79 and others), so a code is not
  // an index into the vector. Several texts are format strings whose placeholders fix the type and
  // order of the arguments: 204 takes a number and then a string, 116 a floating-point value.
  // Texts 310 to 316 carry a space at both ends, so they can be joined between two other pieces.
  return {
      {1, "Cannot extract file - newer version required"},
      {2, "Cannot extract file - unsupported compression method"},
      {3, "Cannot extract file - no extraction support provided"},
      {4, "Cannot extract file - invalid password"},
      {5, "Cannot insert file - no insertion support provided"},
      {6, "Invalid Reduce Factor"},
      {7, "Cannot insert file - duplicates stored name"},
      {8, "Cannot insert file - unsupported compression method"},
      {9, "Process aborted by user"},
      {10, "Archive is busy - cannot process new requests"},
      {11, "Insert floppy"},
      {12, "Insert the last disk in the spanned disk set"},
      {13, "Spanned archives must be opened as file streams"},
      {14, "Insert disk number %d of the spanned disk set"},
      {15, "Cannot update an existing spanned disk set"},
      {16, "Cannot make a self-extracting spanned disk set"},
      {17, "Insert a blank floppy disk"},
      {18, "Stream write error"},
      {19, "Directory does not exist"},
      {20, "Cannot inflate block"},
      {21, "Invalid Stream"},
      {22, "Error truncating Zip File"},
      {23, "Failed CRC Check"},
      {24, "Stub must be an executable"},
      {25, "File not found"},
      {26, "Invalid Local File Header entry"},
      {27, "Archive does not exist - FileName is blank"},
      {28, "Invalid file - not a PKZip file"},
      {29, "Error reading archive"},
      {30, "Invalid archive item index"},
      {31, "Invalid archive size threshold"},
      {32, "Specify spanned image file # "},
      {33, "Specify the last file name in the spanned image set"},
      {34, "Image file name"},
      {35, "Unhandled Archive Type"},
      {36, "Spanning not supported by this Archive type"},
      {37, "Insert span number %d of the spanned file set"},
      {38, "Error creating Log File"},
      {40, "BBS: request to read too many bytes [%d]"},
      {41, "BBS: New position is outside the buffer"},
      {42, "BBS: Invalid Origin value"},
      {43, "BBS: request to write too many bytes [%d]"},
      {50, "Cannot load cabinet.dll"},
      {51, "FCI cannot open file"},
      {52, "FCI cannot read file"},
      {53, "FCI cannot write file"},
      {54, "FCI close file error"},
      {55, "FCI file seek error"},
      {56, "FCI file delete error"},
      {57, "FCI cannot add file"},
      {58, "FCI cannot create context"},
      {59, "FCI cannot flush cabinet"},
      {60, "FCI cannot flush folder"},
      {61, "FDI cannot enumerate files"},
      {62, "FDI cannot create context"},
      {63, "Invalid cab file template"},
      {64, "Invalid file - not a cabinet file"},
      {80, "TabSlidingWindowStream.Write: Not at end of stream"},
      {81, "TabSlidingWindowStream.bsWriteChunk: seek failed"},
      {82, "TabSlidingWindowStream.bsWriteChunk: write failed"},
      {83, "TabSlidingWindowStream.Seek: invalid origin"},
      {84, "TabSlidingWindowStream.Seek: invalid new position"},
      {100, "Version %s"},
      {101, "Stored"},
      {102, "Shrunk"},
      {103, "Reduced"},
      {104, "Reduced"},
      {105, "Reduced"},
      {106, "Reduced"},
      {107, "Imploded"},
      {108, "Tokenized"},
      {109, "Deflated"},
      {110, "Enhanced Deflation"},
      {111, "DCL Imploded"},
      {112, "Best Method"},
      {113, "Compressed Size: %d"},
      {114, "Uncompressed Size: %d"},
      {115, "Compression Method: %s"},
      {116, "Compression Ratio: %2.0f%%"},
      {117, "CRC: %x"},
      {118, "r"},
      {119, "h"},
      {120, "s"},
      {121, "a"},
      {122, "External File Attributes: %s"},
      {123, "File Type: %s"},
      {124, "Text"},
      {125, "Binary"},
      {126, "Encryption: %s"},
      {127, "Encrypted"},
      {128, "Not Encrypted"},
      {129, "Unknown"},
      {130, "Time Stamp: %s"},
      {131, "Made by Version: %f"},
      {132, "Version Needed to Extract: %f"},
      {133, "Comment: %s"},
      {134, "*.zip"},
      {135, "PKZip Archives (*.zip)|*.zip|Self Extracting Archives (*.exe)|*.exe|All Files (*.*)|*.*"},
      {136, "Select File Name"},
      {137, "OK"},
      {138, "Cancel"},
      {139, "Select Directory"},
      {140, "Enter Password"},
      {141, "&Password"},
      {142, "&Verify"},
      {150, "*.cab"},
      {151, "Cabinet Archives (*.cab)|*.CAB|All Files (*.*)|*.*"},
      {152, "*.txt"},
      {153, "Text Files (*.txt)|*.TXT|All Files (*.*)|*.*"},
      {154, "*.exe"},
      {155, "Self-Extracting Zip Files (*.exe)|*.EXE|All Files (*.*)|*.*"},
      {200, "Qor: request to read too many bytes [%d]"},
      {201, "Qor: invalid origin %d, should be 0, 1, 2"},
      {202, "Qor: Cannot open swap file %s"},
      {203, "Qor: Failed to seek in swap file %s"},
      {204, "Qor: Failed to read %d bytes from swap file %s"},
      {205, "Qor: Failed to write %d bytes to swap file %s"},
      {206, "Qor: request to write too many bytes [%d]"},
      {250, "Name"},
      {251, "Packed"},
      {252, "Method"},
      {253, "Ratio (%)"},
      {254, "CRC32"},
      {255, "Attributes"},
      {256, "Format"},
      {257, "Encrypted"},
      {258, "Time Stamp"},
      {259, "Size"},
      {260, "Version Made"},
      {261, "Version Needed"},
      {262, "Path"},
      {263, "Partial"},
      {264, "Executable"},
      {290, "None"},
      {291, "MSZip"},
      {310, " added "},
      {311, " deleted "},
      {312, " extracted "},
      {313, " freshened "},
      {314, " moved "},
      {315, " replaced "},
      {316, " logging "},
      {400, "Invalid Gzip"},
      {401, "Bad CRC"},
      {402, "Bad File Size"},
      {513, "Unhandled Entity"},
  };
}

}  // namespace

// The table is a function-local static, so the first call builds it, even if that call comes from
// another file's static initialiser, and C++ makes concurrent first calls wait for the one that
// builds. The reference stays valid until the static is destroyed at program exit.
const std::vector<AbStrRec>& AbStrRes() {
  static const std::vector<AbStrRec> table = MakeTable();
  return table;
}

// Built on first use like the main table. These codes start above the main table's highest, 513,
// so no code occurs in both tables; a new record must keep that so, or the lookup would find the
// main table's text first.
const std::vector<AbStrRec>& AbKitStrRes() {
  // Each text has exactly one %s, for the detail that names the item or the problem.
  static const std::vector<AbStrRec> table = {
      {AbDamagedArchive, "Damaged archive - %s"},
      {AbBadData, "Cannot extract file - damaged data: %s"},
      {AbUnsafeName, "Cannot extract file - unsafe stored name: %s"},
      {AbUnsupportedFeature, "Cannot read archive - unsupported feature: %s"},
      {AbUnstorableName, "Cannot add file - its name holds letters outside code page 1250: %s"},
  };
  return table;
}

// Returns a copy of the stored text with its placeholders unfilled: code 14 gives "Insert disk
// number %d of the spanned disk set", and the caller has to put the number in. The search is
// linear, so code 602 passes all the main records before it matches the third record of the second
// table.
AnsiString AbErrorText(int32_t Code) {
  for (const AbStrRec& rec : AbStrRes()) {
    if (rec.Code == Code) return rec.Str;
  }
  for (const AbStrRec& rec : AbKitStrRes()) {
    if (rec.Code == Code) return rec.Str;
  }
  // No record has an empty text, so an empty result, as for code 39, means that the code is
  // unknown.
  return {};
}

}  // namespace pelvar
