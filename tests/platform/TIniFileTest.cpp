/*
 * Exercises reading, editing and saving settings through TIniFile on real files in a temporary
 * folder. Most tests put exact bytes in place, change values in memory, call UpdateFile and
 * compare the resulting bytes, so line ends, spacing and untouched lines count as much as the
 * values. Changes reach the disk only at UpdateFile, and inode numbers show whether a save
 * replaced the file. Other tests cover the size limit, file modes, links and saves that fail.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/PlatformErrors.h"
#include "platform/TIniFile.h"
#include "tests/support/TempDir.h"

using tesk::test::ReadFile;
using tesk::test::TempDir;
using tesk::test::WriteFile;

using namespace tesk;
using namespace std::string_literals;

namespace {

class TIniFileTest : public ::testing::Test {
 protected:
  // Overwrites the fixture's file with exactly these bytes and opens it afresh, so one test can
  // run several cases over the same path.
  TIniFile Load(const std::string& bytes) {
    WriteFile(path, bytes);
    return TIniFile(path);
  }
  mode_t Mode(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  // Must stay declared before path: members are initialised in order of declaration, and path is
  // built from dir.
  TempDir dir;
  std::string path = dir.File("TeskSysMessage.INI");
};

// Section and key names match without regard to case, a leading byte order mark is skipped, and
// the first of two equal keys or sections wins. Blanks around keys and values go; one enclosing
// pair of quotes goes too and protects the blanks inside it, while a lone quote stays as the
// value.
TEST_F(TIniFileTest, ReadsValuesAsTheProfileFunctionsDo) {
  const std::string longValue(3000, 'v');
  const auto ini = Load(
      "\xEF\xBB\xBF[settings]\r\n"
      "EmailHost=mail.example.com\r\n"
      "  emailfrom  =   alert@example.com   \r\n"
      "EmailSubj=\"  quoted, blanks kept  \"\r\n"
      "MatchText=\"\r\n"
      "Inner=a \"b\" c\r\n"
      "Empty=\r\n"
      "Equals=a=b=c\r\n"
      "EMAILHOST=second.example.com\r\n"
      "; comment=not a key\r\n"
      "Long=" +
      longValue +
      "\r\n"
      "[Other]\r\n"
      "LogFile=other.log\r\n"
      "[SETTINGS]\r\n"
      "LogFile=ignored, the first section wins\r\n"
      "Tab=\tx\t\r\n"
      "[Last]\n"
      "NoLineEnd=tail");
  // "<default>" stands where nothing may be found: LogFile and Tab exist only in the second
  // [SETTINGS] section, which is not merged into the first. An empty value counts as found and
  // gives "", not the default. A line starting with a semicolon is still returned when its full
  // name is asked for.
  struct Case {
    const char* section;
    const char* key;
    std::string expected;
  } const cases[] = {
      {"Settings", "EmailHost", "mail.example.com"},
      {"SETTINGS", "emailhost", "mail.example.com"},
      {"Settings", "EmailFrom", "alert@example.com"},
      {"Settings", "EmailSubj", "  quoted, blanks kept  "},
      {"Settings", "MatchText", "\""},
      {"Settings", "Inner", "a \"b\" c"},
      {"Settings", "Empty", ""},
      {"Settings", "Equals", "a=b=c"},
      {"Settings", "Long", longValue},
      {"Settings", "; comment", "not a key"},
      {"Settings", "LogFile", "<default>"},
      {"Settings", "Tab", "<default>"},
      {"Other", "LogFile", "other.log"},
      {"Last", "NoLineEnd", "tail"},
      {"Missing", "EmailHost", "<default>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected) << c.section << "/" << c.key;
  }
}

// What the program does at every close: read the settings, write them back as read, save. A
// list of 120 addresses is longer than the 2047 bytes the old profile functions returned.
TEST_F(TIniFileTest, LongValuesAreReadAndSavedWhole) {
  std::string addresses;
  // Addresses 0 to 9 take 21 bytes, 10 to 99 take 22 and 100 to 119 take 23; with 119 separators
  // of two bytes that makes 2888.
  for (int i = 0; i < 120; ++i) addresses += (i == 0 ? "" : ", ") + ("operator" + std::to_string(i) + "@example.com");
  ASSERT_GT(addresses.size(), 2047u);
  const std::string text = "[Settings]\r\nEmailTo=" + addresses + "\r\nLastMessageTime=1\r\n";
  TIniFile ini = Load(text);
  const std::string read = ini.ReadString("Settings", "EmailTo", "");
  EXPECT_EQ(read, addresses);

  // A save that renames a new file into place changes the inode, since both files exist side by
  // side until the rename. An equal inode therefore means that no save took place.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ini.WriteString("Settings", "EmailTo", read);
  ini.UpdateFile();
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "a value written as read made the file dirty";

  ini.WriteInteger("Settings", "LastMessageTime", 2);
  ini.UpdateFile();
  EXPECT_EQ(ReadFile(path), "[Settings]\r\nEmailTo=" + addresses + "\r\nLastMessageTime=2\r\n");
}

// Any file that is read is read whole; one too large to be a settings file is refused whole,
// with an error, and left as it is.
TEST_F(TIniFileTest, AFileTooLargeIsRefusedWholeNotCut) {
  const std::string head = "[Settings]\nBig=";
  // The limit is inclusive. The head is 15 bytes and the line end one, so the value has 2097152 -
  // 15 - 1 = 2097136 bytes and the file exactly reaches the limit; one byte more is refused.
  const std::string largest = head + std::string(TIniFile::kMaxFileSize - head.size() - 1, 'b') + "\n";
  ASSERT_EQ(largest.size(), TIniFile::kMaxFileSize);
  EXPECT_EQ(Load(largest).ReadString("Settings", "Big", "").size(), largest.size() - head.size() - 1);

  const std::string tooLarge = largest + "x";
  WriteFile(path, tooLarge);
  try {
    TIniFile ini(path);
    ADD_FAILURE() << "a file of " << tooLarge.size() << " bytes was read";
  } catch (const EIniFileTooLarge& e) {
    EXPECT_EQ(std::string(e.what()), "settings file " + path + " is larger than 2 MiB; not read");
  }
  // The refusal comes from the constructor, so there is no object that could later save a
  // shortened copy over the file.
  EXPECT_EQ(ReadFile(path), tooLarge);
}

TEST_F(TIniFileTest, IntegerAndBooleanForms) {
  // Hexadecimal is accepted after 0x, 0X or $. Text that is not a number as a whole, such as
  // "12abc" or a bare "0x", gives the caller's default instead of the digits read so far.
  const auto ini = Load(
      "[Settings]\n"
      "Autosend=yes\nAutosend2=2\nHex=0x10\nDollar=$10\nUpper=0X1f\nTen=ten\nBare0x=0x\n"
      "Negative=-5\nBlanks=  12  \nTrailing=12abc\nBig=9000000000\nQuoted=\"7\"\nZero=0\n");
  struct Case {
    const char* key;
    std::int64_t expected;
  } const cases[] = {
      {"Autosend", -1},      {"Autosend2", 2}, {"Hex", 16},      {"Dollar", 16},  {"Upper", 31},
      {"Ten", -1},           {"Bare0x", -1},   {"Negative", -5}, {"Blanks", 12},  {"Trailing", -1},
      {"Big", 9000000000LL}, {"Quoted", 7},    {"Zero", 0},      {"Missing", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ini.ReadInteger("Settings", c.key, -1), c.expected) << c.key;

  // "yes" is not a number, so the default comes back, whichever it is; a number is true when it is
  // not zero, as 2 is.
  EXPECT_FALSE(ini.ReadBool("Settings", "Autosend", false));
  EXPECT_TRUE(ini.ReadBool("Settings", "Autosend", true));
  EXPECT_TRUE(ini.ReadBool("Settings", "Autosend2", false));
  EXPECT_FALSE(ini.ReadBool("Settings", "Zero", true));
  EXPECT_FALSE(ini.ReadBool("Settings", "Missing", false));
}

TEST_F(TIniFileTest, WritesChangeOnlyTheirLinesInAWindowsFile) {
  auto ini = Load(
      "; written on Windows\r\n"
      "[Settings]\r\n"
      "EmailTo = old@example.com\r\n"
      "UserName=me\r\n"
      "Password=secret\r\n"
      "autosend=2\r\n"
      "\r\n"
      "; belongs to the next section\r\n"
      "[Other]\r\n"
      "Keep=\"as is\"  \r\n");
  // Only the value is replaced: the blanks around the equals sign stay.
  ini.WriteString("Settings", "EmailTo", "new@example.com");
  // Finds the line "autosend=2" despite the different case and keeps its spelling, so no second
  // key appears.
  ini.WriteBool("Settings", "Autosend", true);
  // A new key goes right behind the last key of its section, ahead of the blank line and the
  // comment that precede the next one. The number does not fit a signed 32-bit integer.
  ini.WriteInteger("Settings", "LastMessageTime", 4102444800LL);
  // CR and LF each become a blank, which gives two here; written as they are, they would split the
  // value into a second line.
  ini.WriteString("Fresh", "Key", "line1\r\nline2");
  // Reads see a pending change before it is saved.
  EXPECT_EQ(ini.ReadString("Settings", "EmailTo", ""), "new@example.com");
  ini.UpdateFile();
  EXPECT_EQ(ReadFile(path),
            "; written on Windows\r\n"
            "[Settings]\r\n"
            "EmailTo = new@example.com\r\n"
            "UserName=me\r\n"
            "Password=secret\r\n"
            "autosend=1\r\n"
            "LastMessageTime=4102444800\r\n"
            "\r\n"
            "; belongs to the next section\r\n"
            "[Other]\r\n"
            "Keep=\"as is\"  \r\n"
            "[Fresh]\r\n"
            "Key=line1  line2\r\n");
  EXPECT_EQ(TIniFile(path).ReadInteger("settings", "lastmessagetime", 0), 4102444800LL);
}

TEST_F(TIniFileTest, WritesIntoFilesWithoutLineEndOrSection) {
  // The last line must get its missing line end first, or the new key would be glued to "a.log".
  auto noEnd = Load("[Settings]\nLogFile=a.log");
  noEnd.WriteString("Settings", "MatchText", "disk full");
  noEnd.UpdateFile();
  EXPECT_EQ(ReadFile(path), "[Settings]\nLogFile=a.log\nMatchText=disk full\n");

  auto empty = Load("");
  empty.WriteString("Settings", "LogFile", "b.log");
  empty.UpdateFile();
  EXPECT_EQ(ReadFile(path), "[Settings]\nLogFile=b.log\n");

  // Writes go to the first of two equal sections, the one that reads use; a key added to the
  // second would never be found again.
  auto duplicate = Load("[Settings]\nKey=1\n[Settings]\nKey=2\n");
  duplicate.WriteString("Settings", "Key", "3");
  duplicate.WriteString("Settings", "New", "4");
  duplicate.UpdateFile();
  EXPECT_EQ(ReadFile(path), "[Settings]\nKey=3\nNew=4\n[Settings]\nKey=2\n");
}

// Found by fuzzing: the CR of a last line without LF belonged to the value until a write
// added a line behind it.
TEST_F(TIniFileTest, LastLineEndingInCarriageReturn) {
  // The lone CR is taken as the start of a CRLF: reading leaves it out of the value, and adding a
  // line completes it.
  auto ini = Load("[Settings]\r\nLogFile=a.log\r");
  EXPECT_EQ(ini.ReadString("Settings", "LogFile", ""), "a.log");
  ini.WriteString("Settings", "MatchText", "disk");
  ini.UpdateFile();
  EXPECT_EQ(ReadFile(path), "[Settings]\r\nLogFile=a.log\r\nMatchText=disk\r\n");
  EXPECT_EQ(TIniFile(path).ReadString("Settings", "LogFile", ""), "a.log");

  auto alone = Load("x\r");
  alone.WriteString("Settings", "Key", "1");
  alone.UpdateFile();
  EXPECT_EQ(ReadFile(path), "x\r\n[Settings]\r\nKey=1\r\n");

  // Only one CR belongs to the line end. The other is part of the value and must still be there
  // after a line is added.
  auto twoCarriageReturns = Load("[s]\nk=v\r\r");
  EXPECT_EQ(twoCarriageReturns.ReadString("s", "k", ""), "v\r");
  twoCarriageReturns.WriteString("s", "new", "1");
  twoCarriageReturns.UpdateFile();
  EXPECT_EQ(TIniFile(path).ReadString("s", "k", ""), "v\r");
}

TEST_F(TIniFileTest, SurvivesBinaryGarbageAndKeepsItByteForByte) {
  std::string garbage;
  // 37 is odd, so every run of 256 steps yields each byte value once, NUL, CR and LF among them;
  // 4096 steps make 16 such runs.
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 37) & 0xFF);
  garbage += std::string(1 << 20, 'x');  // one very long line
  // The s suffix keeps the whole literal; as a plain C string it would end at the NUL inside the
  // value.
  garbage += "\n[Settings]\r\nKey=\0value\n"s;
  auto ini = Load(garbage);
  EXPECT_EQ(ini.ReadString("Settings", "Key", "def"), "\0value"s);
  EXPECT_EQ(ini.ReadString("Settings", "Other", "def"), "def");
  ini.WriteString("Settings", "Other", "1");
  ini.UpdateFile();
  EXPECT_EQ(ReadFile(path), garbage + "Other=1\n");
}

TEST_F(TIniFileTest, NoChangesWritesNothing) {
  // A missing file opens as an empty one without an error, and saving it unchanged must not create
  // it.
  TIniFile ini(path);
  ini.UpdateFile();
  EXPECT_FALSE(std::filesystem::exists(path));

  // Values written again as they stand leave the file as it is, not even replaced by a copy;
  // one changed value rewrites it.
  TIniFile same = Load("[Settings]\r\nLogFile = a.log\r\nMinPri=3\r\n");
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  same.WriteString("Settings", "LogFile", "a.log");
  same.WriteInteger("Settings", "MinPri", 3);
  same.UpdateFile();
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  same.WriteInteger("Settings", "MinPri", 4);
  same.UpdateFile();
  EXPECT_EQ(ReadFile(path), "[Settings]\r\nLogFile = a.log\r\nMinPri=4\r\n");
}

TEST_F(TIniFileTest, NewFileIsPrivateInNewDirectoriesAndExistingModeIsKept) {
  // Fixes the mask so that the modes do not depend on the caller's environment. It would leave
  // 0644 of a plain 0666, so 0600 shows that the narrower mode was asked for. The mask belongs to
  // the whole process and is put back at the end.
  const mode_t oldMask = ::umask(022);
  const std::string nested = dir.File("config/tesk-sysmsg/TeskSysMessage.INI");
  TIniFile fresh(nested);
  fresh.WriteString("Settings", "LogFile", "a.log");
  fresh.UpdateFile();
  EXPECT_EQ(Mode(nested), 0600u);
  EXPECT_EQ(Mode(dir.File("config/tesk-sysmsg")), 0700u);

  WriteFile(path, "[Settings]\n");
  // 0640 differs from the 0600 of a new file, so the check below shows that the mode was carried
  // over from the old one.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  TIniFile existing(path);
  existing.WriteString("Settings", "LogFile", "a.log");
  existing.UpdateFile();
  EXPECT_EQ(Mode(path), 0640u);
  ::umask(oldMask);
}

TEST_F(TIniFileTest, WritesThroughASymbolicLink) {
  const std::string target = dir.File("real.ini");
  WriteFile(target, "[Settings]\n");
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  TIniFile ini(path);
  ini.WriteString("Settings", "LogFile", "a.log");
  ini.UpdateFile();
  struct stat st {};
  // lstat looks at the link itself. A rename onto the link's own name would have left a regular
  // file here and the target unchanged.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(target), "[Settings]\nLogFile=a.log\n");
}

// The constructor stands outside the try block: an unusable path must open without an error, and
// only the save may report it, with the path as the caller gave it.
void ExpectWriteFails(const std::string& iniPath) {
  TIniFile ini(iniPath);
  ini.WriteString("Settings", "LogFile", "a.log");
  try {
    ini.UpdateFile();
    ADD_FAILURE() << "no exception for " << iniPath;
  } catch (const EIniFileException& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + iniPath);
  }
}

std::size_t EntryCount(const std::string& directory) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++n;
  return n;
}

// Tests run as root, where permissions do not stop a write: the failures here are made by
// the file system layout and by a file size limit instead.
TEST_F(TIniFileTest, FailedWritesRaiseAndLeaveTheOldFileIntact) {
  const std::string blocker = dir.File("not-a-directory");
  WriteFile(blocker, "plain file");
  // A plain file stands where a parent folder is needed, so the folder can be neither created nor
  // entered.
  ExpectWriteFails(blocker + "/TeskSysMessage.INI");
  EXPECT_EQ(ReadFile(blocker), "plain file");

  const std::string directory = dir.File("is-a-directory");
  ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
  ExpectWriteFails(directory);

  // The temporary file cannot grow past the limit: the write fails before the rename.
  const std::string old = "[Settings]\r\nLogFile=old.log\r\nPassword=keep\r\n";
  WriteFile(path, old);
  TIniFile ini(path);
  // 2000 bytes are sure to pass the limit of 512 set below, while the old content would fit.
  ini.WriteString("Settings", "MatchText", std::string(2000, 'm'));
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error that the
  // save can report.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard one stays, so the old value can be restored
  // afterwards.
  small.rlim_cur = 512;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(ini.UpdateFile(), EIniFileException);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(ReadFile(path), old);
  // The three are the blocking file, the folder and the settings file.
  EXPECT_EQ(EntryCount(dir.Path()), 3u) << "temporary file left behind";

  // The change is still pending and goes through once writing works again.
  ini.UpdateFile();
  EXPECT_EQ(TIniFile(path).ReadString("Settings", "MatchText", ""), std::string(2000, 'm'));
  EXPECT_EQ(TIniFile(path).ReadString("Settings", "Password", ""), "keep");
}

}  // namespace
