// The five file operations against a real HTTPS server and a real program directory, and the
// unpacking of hostile archives.
#include "update_test_util.h"

#include <sys/stat.h>

namespace korvanex::update::testing {
namespace {

namespace fs = std::filesystem;

// Most tests call file_deal() with one operation and compare its result with the disk, the log and
// the boxes; the archive tests call unzip_archive() directly on a temporary folder. In manifest
// paths "{}" stands for the program directory and backslashes separate folders. free_mib sets the
// free space the updater sees and, like settings, stays changed until the end of the test. A
// refused operation must leave the earlier content in place.
class UpdateFileOps : public UpdateFixture {};

// Every file under `root` with its content, for before/after comparisons.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    // Links are tested first because is_regular_file() follows them and would record the target's
    // content instead. Folders get a trailing slash, so an empty folder shows up and a file turned
    // into a folder counts as a change.
    if (it->is_symlink())
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      out[rel] = slurp(it->path());
    else
      out[rel + "/"] = "";
  }
  return out;
}

TEST_F(UpdateFileOps, DownloadInstallsIntoANewFolderAfterTheMd5Passes) {
  std::string url = serve("tool.bin", "new tool");
  // "{}\\tools\\x\\tool.bin" resolves to tools/x/tool.bin under dir; neither folder exists yet.
  EXPECT_TRUE(update().file_deal("tool.bin", url, "{}\\tools\\x\\tool.bin", md5_of("new tool"), "download"));
  EXPECT_EQ(slurp(dir / "tools/x/tool.bin"), "new tool");
  EXPECT_TRUE(logged((dir / "tools/x").string() + " 下载路径不存在则创建")) << log_text();
  EXPECT_TRUE(logged((dir / "tools/x").string() + " 下载路径可以访问"));
  EXPECT_EQ(update().global_filename(), "tool.bin");
  EXPECT_TRUE(ui.boxes().empty());
}

// Every case starts from the same old file and differs in one reason for failure. Besides the old
// content, no ".download" file may remain, and a box appears only for the cases that name one.
TEST_F(UpdateFileOps, FailuresKeepTheOldFile) {
  std::string url = serve("tool.bin", "new tool");
  struct Case {
    const char* name;
    std::string opera, url, md5;
    double free;
    const char* box;  // expected box text, or nullptr
  } cases[] = {
      {"MD5 mismatch", "download", url, md5_of("other"), 1e6, nullptr},
      {"MD5 in capitals", "override", url, "ABC", 1e6, nullptr},
      {"less than 500 MiB free", "download", url, md5_of("new tool"), 499.9, "磁盘空间不足!"},
      {"less than 500 MiB free (override)", "override", url, md5_of("new tool"), 10, "磁盘空间不足!"},
      {"missing on the server", "download", server().url("Korvanex/absent"), md5_of("new tool"), 1e6, "服务器连接异常！"},
      {"not https", "override", "http://127.0.0.1/tool.bin", md5_of("new tool"), 1e6, nullptr},
  };
  for (const Case& c : cases) {
    spit(dir / "tool.bin", "old tool");
    ui.clear();
    // 499.9 sits just below the 500 MiB limit, while 1e6 takes free space out of the question.
    free_mib = c.free;
    EXPECT_FALSE(update().file_deal("tool.bin", c.url, "{}\\tool.bin", c.md5, c.opera)) << c.name;
    EXPECT_EQ(slurp(dir / "tool.bin"), "old tool") << c.name;
    EXPECT_FALSE(fs::exists(dir / "tool.bin.download")) << c.name;
    auto boxes = ui.boxes();
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u) << c.name;
      EXPECT_EQ(boxes[0].text, c.box);
      EXPECT_EQ(boxes[0].caption, "提示");
    } else {
      EXPECT_TRUE(boxes.empty()) << c.name;
    }
  }
  // The logged path is that of the ".download" file, so the MD5 is checked before the old file is
  // touched.
  EXPECT_TRUE(logged((dir / "tool.bin.download").string() + " md5下载文件校验失败!")) << log_text();
}

TEST_F(UpdateFileOps, OverrideKeepsModeAndReplacesAFolder) {
  std::string url = serve("run.sh", "#!/bin/sh\n");
  spit(dir / "run.sh", "old");
  // Set on the old file: the replacement has to take over these bits instead of those of a newly
  // created file.
  fs::permissions(dir / "run.sh", fs::perms(0755));
  ASSERT_TRUE(update().file_deal("run.sh", url, "{}\\run.sh", md5_of("#!/bin/sh\n"), "override"));
  EXPECT_EQ(slurp(dir / "run.sh"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(dir / "run.sh").permissions() & fs::perms::all, fs::perms(0755));
  // A folder with content stands where the file should go; override must clear it away, not fail
  // or write into it.
  spit(dir / "folder/inner", "x");
  ASSERT_TRUE(update().file_deal("folder", url, "{}\\folder", md5_of("#!/bin/sh\n"), "override"));
  EXPECT_TRUE(fs::is_regular_file(dir / "folder"));
}

TEST_F(UpdateFileOps, PathsOutsideTheProgramDirectoryAreRefused) {
  std::string url = serve("x", "x");
  fs::create_directories(dir / "inner");
  // Moving the program directory one level down makes "{}\\..\\victim" point to dir/victim, which
  // exists and can be checked, yet lies outside.
  settings.program_dir = dir / "inner";
  for (const char* opera : {"download", "override", "delete", "decompress", "exec"}) {
    spit(dir / "victim", "keep");
    EXPECT_FALSE(update().file_deal("x", url, "{}\\..\\victim", md5_of("x"), opera)) << opera;
    EXPECT_EQ(slurp(dir / "victim"), "keep") << opera;
  }
}

TEST_F(UpdateFileOps, DeleteAndUnknownOperations) {
  // Deleting something that is already gone counts as done, so repeating the operation does no
  // harm.
  EXPECT_TRUE(update().file_deal("gone", "", "{}\\gone.txt", "", "delete"));
  EXPECT_TRUE(logged((dir / "gone.txt").string() + " 文件/文件夹路径不存在!"));
  spit(dir / "old/a/b", "x");
  EXPECT_TRUE(update().file_deal("old", "", "{}\\old", "", "delete"));
  EXPECT_FALSE(fs::exists(dir / "old"));
  // A link is removed, not what it points to.
  spit(dir / "target/keep", "x");
  fs::create_directory_symlink(dir / "target", dir / "link");
  EXPECT_TRUE(update().file_deal("link", "", "{}\\link", "", "delete"));
  EXPECT_TRUE(fs::exists(dir / "target/keep"));
  // symlink_status() looks at the link itself, whereas exists() on the plain path would follow it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  // An operation name the updater does not know reports success, with no box.
  EXPECT_TRUE(update().file_deal("x", "", "{}\\x", "", "rename-everything"));
  free_mib = 1;  // delete does not look at the space
  spit(dir / "y", "x");
  EXPECT_TRUE(update().file_deal("y", "", "{}\\y", "", "delete"));
  EXPECT_TRUE(ui.boxes().empty());
}

TEST_F(UpdateFileOps, DecompressCases) {
  // The extra Python line clears the first member's attributes, so this archive has a member
  // without stored permission bits. The Unix mode sits in the upper 16 bits of external_attr,
  // which is why the next archive shifts 0o100755 by 16.
  std::string zip = make_zip({{"Korvanex", "binary"}, {"images/logo.png", "png"}},
                             "z.infolist()[0].external_attr = 0\n");
  // An archive whose executable member keeps its x bit.
  std::string exe_zip = make_zip({}, "i = zipfile.ZipInfo('bin/tool')\ni.external_attr = 0o100755 << 16\nz.writestr(i, 'run')\n");
  {
    SCOPED_TRACE("folder exists, archive already in place");
    spit(dir / "temp/main_program.zip", exe_zip);
    // The url is empty because the folder exists and nothing is downloaded. The "#1" after the
    // name does not keep the main program flag from being set.
    EXPECT_TRUE(update().file_deal("main_program.zip#1", "", "{}\\temp\\main_program.zip", md5_of(exe_zip), "decompress"));
    EXPECT_EQ(slurp(dir / "temp/bin/tool"), "run");
    EXPECT_TRUE(fs::status(dir / "temp/bin/tool").permissions() == fs::perms(0755));
    EXPECT_TRUE(update().main_program_flag());
  }
  {
    SCOPED_TRACE("folder exists, archive missing: the MD5 check fails");
    EXPECT_FALSE(update().file_deal("p.zip", "", "{}\\temp\\p.zip", md5_of(zip), "decompress"));
    EXPECT_TRUE(logged((dir / "temp/p.zip").string() + " md5下载文件校验失败!"));
  }
  {
    SCOPED_TRACE("not a zip: logged, counts as done");
    spit(dir / "temp/plain.zip", "just text");
    // The MD5 matches, so the file passes that check and is only then found not to be an archive;
    // the result is still true.
    EXPECT_TRUE(update().file_deal("plain.zip", "", "{}\\temp\\plain.zip", md5_of("just text"), "decompress"));
    EXPECT_TRUE(logged("This is not zip"));
  }
  {
    SCOPED_TRACE("folder missing: downloaded, then unpacked");
    std::string url = serve("res.zip", zip);
    // The missing folder is what triggers the download; in the blocks above, temp already existed.
    EXPECT_TRUE(update().file_deal("res.zip", url, "{}\\res\\res.zip", md5_of(zip), "decompress"));
    EXPECT_EQ(slurp(dir / "res/images/logo.png"), "png");
    EXPECT_EQ(slurp(dir / "res/Korvanex"), "binary");
  }
  {
    SCOPED_TRACE("low space");
    // Placed last because the low value stays in force for the rest of the test. The expected text
    // ends in a full-width exclamation mark, unlike the one for download and override.
    free_mib = 100;
    EXPECT_FALSE(update().file_deal("res.zip", "", "{}\\res\\res.zip", md5_of(zip), "decompress"));
    ASSERT_FALSE(ui.boxes().empty());
    EXPECT_EQ(ui.boxes().back().text, "磁盘空间不足！");
  }
}

// Archives whose names can be made harmless are unpacked inside dst; the others are refused as a
// whole. Parent parts are dropped, not resolved: "sub/../../y" becomes sub/y. A leading slash or
// drive goes too, so "C:\win\z" becomes win/z.
TEST_F(UpdateFileOps, HostileArchivesChangeNothingOutsideOrInside) {
  struct Case {
    const char* name;
    std::string extra;        // Python lines writing members into z
    bool unpacks;             // the archive is accepted (its names made safe)
    std::vector<std::string> expect_inside;  // files that must then exist in dst
  } cases[] = {
      {"parent parts", "z.writestr('../x', 'a')\nz.writestr('sub/../../y', 'b')\n", true, {"x", "sub/y"}},
      {"absolute and drive names", "z.writestr('/abs', 'a')\nz.writestr('C:\\\\win\\\\z', 'b')\n", true,
       {"abs", "win/z"}},
      {"a link, then a file through it",
       "i = zipfile.ZipInfo('lnk')\ni.external_attr = 0o120777 << 16\nz.writestr(i, '/tmp')\n"
       "z.writestr('lnk/evil', 'x')\n",
       false, {}},
      {"a device", "i = zipfile.ZipInfo('dev')\ni.external_attr = 0o020666 << 16\nz.writestr(i, '')\n", false, {}},
      {"a file and then a folder of the same name", "z.writestr('a', '1')\nz.writestr('a/b', '2')\n", false, {}},
      {"the same name twice", "z.writestr('twice', '1')\nz.writestr('twice', '2')\n", false, {}},
      {"past the cap", "z.writestr('big', 'x' * 3000000)\n", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir outer;
    fs::path dst = outer / "dst";
    spit(dst / "existing.txt", "keep");
    // This is where "../x" would land if the parent part were honoured, so its content must
    // survive.
    spit(outer / "x", "outside");
    // Python warns when a name is written twice, which one case does on purpose.
    std::string zip = make_zip({}, "import warnings\nwarnings.simplefilter('ignore')\n" + c.extra);
    spit(outer / "a.zip", zip);
    // Taken after the archive is written, so a.zip is in both snapshots and any difference comes
    // from unpacking.
    auto before = snapshot(outer.path());
    // The cap is 2,000,000 bytes; the member of 3,000,000 equal characters compresses to far less,
    // so it is the unpacked size that must be limited.
    UnzipResult r = unzip_archive(outer / "a.zip", dst, 2000000, [](std::string_view) {});
    if (c.unpacks) {
      EXPECT_EQ(r, UnzipResult::Unpacked);
      for (const auto& f : c.expect_inside) EXPECT_TRUE(fs::is_regular_file(dst / f)) << f;
      EXPECT_EQ(slurp(outer / "x"), "outside");
    } else {
      EXPECT_EQ(r, UnzipResult::Failed);
      // Compares the whole outer folder, so leftovers in dst or beside it fail the test as well.
      EXPECT_EQ(snapshot(outer.path()), before);
    }
    EXPECT_FALSE(fs::exists("/tmp/evil"));
  }
}

TEST_F(UpdateFileOps, AMemberLargerThanAnnouncedIsRefused) {
  // A stored member whose sizes in both headers are patched down: the data that follows is larger.
  TempDir d;
  // Searching from offset 1 skips the first local header and finds that of "m"; the backward
  // search finds its central record, the last one. The two sizes sit at offsets 18 and 20 of those
  // headers, and both go from 100 to 10, so the headers agree with each other but not with the
  // data.
  python("import zipfile, struct\n"
         "p = " + nlohmann::json((d / "a.zip").string()).dump() + "\n"
         "z = zipfile.ZipFile(p, 'w', zipfile.ZIP_STORED)\nz.writestr('ok', 'fine')\nz.writestr('m', 'A' * 100)\nz.close()\n"
         "b = bytearray(open(p, 'rb').read())\n"
         "i = b.find(b'PK\\x03\\x04', 1)\nstruct.pack_into('<II', b, i + 18, 10, 10)\n"
         "c = b.rfind(b'PK\\x01\\x02')\nstruct.pack_into('<II', b, c + 20, 10, 10)\n"
         "open(p, 'wb').write(b)\n");
  fs::path dst = d / "dst";
  spit(dst / "ok", "old");
  EXPECT_EQ(unzip_archive(d / "a.zip", dst, 1 << 20, [](std::string_view) {}), UnzipResult::Failed);
  // "ok" comes first in the archive and is valid, yet the old file stays: no member may reach its
  // place until all have been unpacked.
  EXPECT_EQ(slurp(dst / "ok"), "old");
  EXPECT_FALSE(fs::exists(dst / "m"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dst), fs::directory_iterator()), 1) << "no staging folder left";
}

TEST_F(UpdateFileOps, ExecRunsOnlyAVerifiedScriptWithoutAShell) {
  fs::path marker = dir / "ran";
  // The script's path has a blank and a semicolon: it must arrive as one argument, not as shell words.
  std::string script = "import sys\nopen(" + nlohmann::json(marker.string()).dump() + ", 'w').write(sys.argv[0])\n";
  spit(dir / "a b;touch pwned.py", script);
  EXPECT_FALSE(update().file_deal("s", "", "{}\\a b;touch pwned.py", md5_of("other"), "exec"));
  EXPECT_FALSE(fs::exists(marker)) << "a wrong MD5 runs nothing";
  EXPECT_TRUE(update().file_deal("s", "", "{}\\a b;touch pwned.py", md5_of(script), "exec"));
  EXPECT_EQ(slurp(marker), (dir / "a b;touch pwned.py").string());
  // A shell would have split the path at the semicolon and created this file in the working
  // directory.
  EXPECT_FALSE(fs::exists("pwned.py"));
  EXPECT_FALSE(update().file_deal("s", "", "{}\\missing.py", md5_of(script), "exec"));
  EXPECT_TRUE(logged((dir / "missing.py").string() + " 文件执行失败!"));
  // One box after three calls: the missing script is announced to the user, the wrong MD5 is not.
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "文件不存在，执行失败!");
}

TEST_F(UpdateFileOps, ExecStopsAScriptPastItsTimeLimit) {
  settings.exec_limit = std::chrono::seconds(1);
  std::string script = "import time\ntime.sleep(120)\n";
  spit(dir / "slow.py", script);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(update().file_deal("s", "", "{}\\slow.py", md5_of(script), "exec"));
  // The script would sleep 120 seconds and the limit is 1, so 60 leaves room for a slow machine
  // and still proves that the script was not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
}  // namespace korvanex::update::testing
