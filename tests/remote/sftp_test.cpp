// The SFTP core against real servers: a simulated Debian board (OpenSSH's sftp-server), a
// BusyBox board without SFTP, a frozen board, and a hostile server of our own that lists names
// which would leave the destination.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "remote/sftp_connection.h"
#include "remote/sftp_ops.h"
#include "remote/sftp_transfer.h"
#include "support/board_sim.h"

namespace korvanex {
namespace {

namespace fs = std::filesystem;
using korvanex::testing::BoardSim;
using Clock = std::chrono::steady_clock;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

struct TempFolder {
  fs::path path;
  TempFolder() {
    char tmpl[] = "/tmp/kvx-sftp-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::unique_ptr<SftpConnection> connect_to(const BoardSim& board) {
  SshOptions o;
  o.known_hosts = board["KNOWN_HOSTS"];
  return SftpConnection::open(board["HOST"], board.port(), board["USER"], "", board["KEY"], o);
}

// Names of the files below `dir`, relative, sorted, folders ending in "/".
std::string tree_of(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), dir).string();
    names.push_back(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += n + " ";
  return out;
}

TEST(RemotePaths, JoinParentAndNamesFollowTheSlashRules) {
  struct Case {
    const char* what;
    std::string got, want;
  } cases[] = {
      {"join adds a slash", _remote_join("/home/pi", "a"), "/home/pi/a"},
      {"join keeps a trailing slash", _remote_join("/", "etc"), "/etc"},
      {"join onto a relative folder", _remote_join(".", "x"), "./x"},
      {"parent of a file", remote_parent("/home/pi/a.txt"), "/home/pi"},
      {"parent ignores trailing slashes", remote_parent("/home/pi/"), "/home"},
      {"parent of a top folder is the root", remote_parent("/home"), "/"},
      {"the root is its own parent", remote_parent("/"), "/"},
      {"a bare name lies in the current folder", remote_parent("big.bin"), "."},
      {"basename ignores trailing slashes", remote_basename("/var/log//"), "log"},
      {"basename of the root is empty", remote_basename("/"), ""},
      {"leaf of a local folder with a slash", local_leaf_name("/tmp/build/"), "build"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../evil", "a/b", std::string("a\0b", 3)})
    EXPECT_FALSE(is_safe_entry_name(bad)) << bad;
  for (std::string good : {"a", ".bashrc", "...", "x..y", "名字"}) EXPECT_TRUE(is_safe_entry_name(good)) << good;
}

class SftpOnBoard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { board_ = new BoardSim("ssh", {"--kind", "debian"}, "sftp"); }
  static void TearDownTestSuite() {
    delete board_;
    board_ = nullptr;
  }
  void SetUp() override {
    BOARD_SIM_OR_SKIP(*board_);
    conn_ = connect_to(*board_);
    home_ = *sftp_realpath(conn_->client(), ".");
    // A fresh remote folder per test.
    base_ = _remote_join(home_, ::testing::UnitTest::GetInstance()->current_test_info()->name());
    board_->exec("rm -rf '" + base_ + "'; mkdir -p '" + base_ + "'");
  }
  std::string on_board(const std::string& cmd) { return board_->exec("cd '" + base_ + "' && " + cmd); }

  static BoardSim* board_;
  std::unique_ptr<SftpConnection> conn_;
  std::string home_, base_;
  TempFolder local_;
};
BoardSim* SftpOnBoard::board_ = nullptr;

TEST_F(SftpOnBoard, ListsWithAttributesAndKeepsTheFolderWhenRealpathFails) {
  on_board("mkdir Sub && printf 12345 > b.txt && printf x > A.txt && ln -s /tmp tmplink");
  EXPECT_EQ(home_, "/home/" + (*board_)["USER"]);
  EXPECT_FALSE(sftp_realpath(conn_->client(), base_ + "/missing/deeper").has_value());

  auto entries = sftp_list_dir(conn_->client(), base_);
  sort_entries(entries);
  std::string seen;
  for (const auto& e : entries) {
    if (e.name == "." || e.name == "..") continue;
    seen += e.name + (e.is_dir ? ":dir" : ":file:" + std::to_string(e.size)) + " ";
  }
  // Lower-case order, folders not grouped first; a link is listed as what its own attributes say.
  EXPECT_EQ(seen, "A.txt:file:1 b.txt:file:5 Sub:dir tmplink:file:4 ");
  EXPECT_THROW(sftp_list_dir(conn_->client(), base_ + "/missing"), std::runtime_error);
}

TEST_F(SftpOnBoard, StatFollowsALinkToAFolder) {
  on_board("mkdir real && ln -s real link");
  auto st = sftp_stat(conn_->client(), base_ + "/link");
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->is_dir);
  auto lst = sftp_lstat(conn_->client(), base_ + "/link");
  ASSERT_TRUE(lst);
  EXPECT_TRUE(lst->is_link);
  EXPECT_FALSE(sftp_stat(conn_->client(), base_ + "/nothing"));
}

TEST_F(SftpOnBoard, EnsureFolderCreatesMissingParentsAndLeavesWhatExists) {
  on_board("mkdir -p have && printf keep > have/file");
  _ensure_remote_dir(conn_->client(), base_ + "/have/x/y/z/");
  _ensure_remote_dir(conn_->client(), base_ + "/have/file");  // a file stays a file
  EXPECT_EQ(on_board("find have | sort | tr '\\n' ' '"), "have have/file have/x have/x/y have/x/y/z ");
  EXPECT_EQ(on_board("cat have/file"), "keep");
}

TEST_F(SftpOnBoard, TreesRoundTripWithEmptyFoldersLinksAndExecutableBits) {
  fs::path src = local_.path / "proj";
  spit(src / "run.sh", "#!/bin/sh\necho hi\n");
  ::chmod((src / "run.sh").c_str(), 0755);
  spit(src / "lib/deep/data.bin", std::string(300000, 'q'));
  fs::create_directories(src / "empty");
  fs::create_directory_symlink(src, src / "loop");  // a link to a folder: arrives empty, never entered

  upload_paths(*conn_, {src}, base_);
  EXPECT_EQ(on_board("find proj | sort | tr '\\n' ' '"),
            "proj proj/empty proj/lib proj/lib/deep proj/lib/deep/data.bin proj/loop proj/run.sh ");
  EXPECT_EQ(on_board("test -x proj/run.sh && echo x"), "x\n");
  EXPECT_EQ(on_board("wc -c < proj/lib/deep/data.bin"), "300000\n");

  fs::path back = local_.path / "back";
  fs::create_directory(back);
  download_paths(*conn_, {base_ + "/proj"}, back);
  EXPECT_EQ(tree_of(back), "proj/ proj/empty/ proj/lib/ proj/lib/deep/ proj/lib/deep/data.bin proj/loop/ proj/run.sh ");
  EXPECT_EQ(slurp(back / "proj/lib/deep/data.bin"), std::string(300000, 'q'));
  EXPECT_NE(fs::status(back / "proj/run.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(SftpOnBoard, FoldersMergeIntoExistingTreesBothWays) {
  on_board("mkdir -p t && printf old > t/same && printf stays > t/remote_only");
  fs::path src = local_.path / "t";
  spit(src / "same", "new");
  spit(src / "local_only", "L");
  upload_paths(*conn_, {src}, base_);
  EXPECT_EQ(on_board("cat t/same; echo; cat t/remote_only; echo; cat t/local_only"), "new\nstays\nL");

  fs::path dest = local_.path / "dl";
  spit(dest / "t/same", "older");
  spit(dest / "t/mine", "M");
  download_paths(*conn_, {base_ + "/t"}, dest);
  EXPECT_EQ(slurp(dest / "t/same"), "new");
  EXPECT_EQ(slurp(dest / "t/mine"), "M");
  EXPECT_EQ(slurp(dest / "t/remote_only"), "stays");
}

TEST_F(SftpOnBoard, TheFirstFailureEndsTheJob) {
  spit(local_.path / "a", "A");
  spit(local_.path / "c", "C");
  EXPECT_THROW(upload_paths(*conn_, {local_.path / "a", local_.path / "missing", local_.path / "c"}, base_),
               std::runtime_error);
  // Planning finds the missing source before anything is copied.
  EXPECT_EQ(on_board("ls -A | tr '\\n' ' '"), "");

  on_board("mkdir blocked && chmod 555 blocked");
  spit(local_.path / "d", "D");
  try {
    upload_paths(*conn_, {local_.path / "a", local_.path / "d"}, base_ + "/blocked");
    FAIL() << "an upload into a read-only folder succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(base_ + "/blocked/a"), std::string::npos) << e.what();
  }
  // A download whose link points at a folder fails as a file would, after the files before it.
  on_board("mkdir -p dl && printf 1 > dl/a && ln -s /tmp dl/b && printf 3 > dl/c");
  EXPECT_THROW(download_paths(*conn_, {base_ + "/dl"}, local_.path), std::runtime_error);
  EXPECT_EQ(slurp(local_.path / "dl/a"), "1");
  EXPECT_FALSE(fs::exists(local_.path / "dl/c"));
}

// Progress is reported at most every 100 ms, the first time when the job starts, so a cancel
// from it lands mid-file only when the file takes longer than that. On loopback 64 MiB went
// through in less on two cores, and the download finished whole; a board 20 ms away each way
// makes every window of requests cost a round trip (64 MiB are some 20 of them in each
// direction), however fast the machine is.
TEST_F(SftpOnBoard, CancelMidFileLeavesTheOldTargetAndNoTemporaryFile) {
  BoardSim far("ssh", {"--kind", "debian", "--latency-ms", "20"}, "sftp-far");
  ASSERT_TRUE(far.started());
  auto conn = connect_to(far);
  const std::string base = *sftp_realpath(conn->client(), ".");
  auto on_far = [&](const std::string& cmd) { return far.exec("cd '" + base + "' && " + cmd); };
  const std::size_t size = 64u << 20;
  {
    std::ofstream big(local_.path / "big.bin", std::ios::binary);
    std::string block(1 << 20, 'b');
    for (std::size_t i = 0; i < size >> 20; ++i) big << block;
  }
  on_far("printf old > big.bin && head -c " + std::to_string(size) + " /dev/zero > src.bin");
  spit(local_.path / "dl/src.bin", "old local");

  for (bool upload : {true, false}) {
    std::atomic<bool> cancel{false};
    TransferOptions opt;
    opt.cancel = &cancel;
    opt.progress = [&](const TransferProgress& p) {
      if (p.file_done > 0) cancel = true;
    };
    auto start = Clock::now();
    if (upload)
      EXPECT_THROW(upload_paths(*conn, {local_.path / "big.bin"}, base, opt), TransferCancelled);
    else
      EXPECT_THROW(download_paths(*conn, {base + "/src.bin"}, local_.path / "dl", opt), TransferCancelled);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20)) << "upload=" << upload;
  }
  EXPECT_EQ(on_far("cat big.bin; ls -A | grep -c kvx-part"), "old0\n");
  EXPECT_EQ(tree_of(local_.path / "dl"), "src.bin ");
  EXPECT_EQ(slurp(local_.path / "dl/src.bin"), "old local");
  // The connection is still in step afterwards.
  EXPECT_TRUE(conn->usable());
  EXPECT_TRUE(remote_exists(conn->client(), base + "/big.bin"));
}

// Many small files go in flight together: every byte arrives, an existing file is replaced
// whole, and no temporary name is left; the sizes around one WRITE block and the empty file
// take their own paths through the batch.
TEST_F(SftpOnBoard, TreesOfSmallFilesArriveWholeAndReplaceOldFiles) {
  fs::path src = local_.path / "many";
  std::string expect;
  for (int d = 0; d < 6; ++d) {
    for (int f = 0; f < 40; ++f) {
      std::string name = "d" + std::to_string(d) + "/sub/f" + std::to_string(f);
      std::size_t size = std::vector<std::size_t>{0, 1, 4096, kBlock, kBlock + 1, 200000}[std::size_t(f % 6)];
      spit(src / name, std::string(size, char('a' + (d * 7 + f) % 26)));
    }
  }
  on_board("mkdir -p many/d2/sub && printf old > many/d2/sub/f3 && printf keep > many/d2/sub/mine");
  for (int round = 0; round < 2; ++round) {
    if (round == 1) spit(src / "d0/sub/f1", "changed");  // replaced on the second upload
    upload_paths(*conn_, {src}, base_);
    // Size and first byte of each file, in byte order of the names, on both sides.
    std::vector<std::string> names;
    for (int d = 0; d < 6; ++d)
      for (int f = 0; f < 40; ++f) names.push_back("d" + std::to_string(d) + "/sub/f" + std::to_string(f));
    std::sort(names.begin(), names.end());
    std::string local_sums;
    for (const auto& n : names) {
      std::string body = slurp(src / n);
      local_sums += n + ":" + std::to_string(body.size()) + ":" + body.substr(0, 1) + " ";
    }
    std::string remote_sums = on_board(
        "cd many && for f in $(find d* -type f -name 'f*' | LC_ALL=C sort); do "
        "printf '%s:%s:' $f $(wc -c < $f); head -c 1 $f; printf ' '; done");
    EXPECT_EQ(remote_sums, local_sums) << "round " << round;
    EXPECT_EQ(on_board("cat many/d2/sub/mine; find many -name '*kvx-part*' | wc -l"), "keep0\n");
  }
  EXPECT_EQ(on_board("cat many/d0/sub/f1"), "changed");
}

// A failure inside a batch ends it at once: nothing after the failing file lands (not the rest
// of its folder, not the next folder), every file that is there is whole, an old target that was
// not yet replaced keeps what it was, and no temporary name stays. Files go in order, so when the
// rename itself is refused, every file before it is in place.
TEST_F(SftpOnBoard, AFailureInABatchOfSmallFilesEndsTheJobCleanly) {
  struct Case {
    const char* what;
    const char* board_setup;  // in the destination folder "t", before the upload
    const char* failing;      // the target named by the error
    const char* b_after;      // what t/b holds afterwards ("" when it depends on timing)
  } cases[] = {
      {"a read-only folder", "mkdir -p t/b && chmod 555 t/b", "t/b/f0", ""},
      {"a folder where a file goes", "mkdir -p t/b/f5/inside && printf x > t/b/f5/inside/x", "t/b/f5",
       "f0 f1 f10 f11 f12 f13 f14 f15 f16 f17 f18 f19 f2 f3 f4 f5 "},
  };
  fs::path src = local_.path / "t";
  for (const char* d : {"a", "b", "c"})
    for (int f = 0; f < 20; ++f) spit(src / d / ("f" + std::to_string(f)), std::string(3000, d[0]));
  for (const auto& c : cases) {
    on_board("chmod -R u+w t 2>/dev/null; rm -rf t; mkdir -p t/a t/c && printf old > t/a/f9 && printf old > t/c/f0 && " +
             std::string(c.board_setup));
    try {
      upload_paths(*conn_, {src}, base_);
      ADD_FAILURE() << c.what << ": the upload succeeded";
    } catch (const TransferCancelled&) {
      ADD_FAILURE() << c.what << ": reported as cancelled";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(base_ + "/" + c.failing), std::string::npos) << c.what << ": " << e.what();
    }
    // Every file in t/a is whole or the old target; t/c (after the failure) keeps only its old
    // file; no temporary name anywhere.
    EXPECT_EQ(on_board("for f in t/a/*; do s=$(wc -c < $f); [ $s = 3000 ] || [ $f/$s = t/a/f9/3 ] || echo $f=$s; "
                       "done; ls t/c; cat t/c/f0; echo; find t -name '*kvx-part*' | wc -l"),
              "f0\nold\n0\n")
        << c.what;
    if (*c.b_after) {
      EXPECT_EQ(on_board("ls t/a | wc -l; wc -c < t/a/f9; for f in t/b/*; do [ -d $f ] || [ $(wc -c < $f) = 3000 ] || "
                         "echo $f; done; ls t/b | tr '\\n' ' '"),
                "20\n3000\n" + std::string(c.b_after))
          << c.what;
      EXPECT_EQ(on_board("cat t/b/f5/inside/x"), "x");
    }
  }
}

// Cancel during a batch: it ends soon, the files replaced are the first ones of the job's order
// (whole), the rest keep their old content, and no temporary name stays. Progress is reported at
// most every 100 ms, so the job must outlast that by far even on a fast machine (400 files took
// less than one report's interval on 15 cores): 4,000 files.
TEST_F(SftpOnBoard, CancelDuringABatchOfSmallFilesLeavesNoPartialFile) {
  fs::path src = local_.path / "c";
  constexpr int kFiles = 4000;
  for (int f = 0; f < kFiles; ++f) spit(src / ("f" + std::to_string(f)), std::string(5000, 'n'));
  on_board("mkdir -p c && for i in $(seq 0 " + std::to_string(kFiles - 1) + "); do printf old > c/f$i; done");
  std::atomic<bool> cancel{false};
  Clock::time_point cancelled_at{};
  TransferOptions opt;
  opt.cancel = &cancel;
  opt.progress = [&](const TransferProgress& p) {
    if (p.files_done >= 20 && !cancel) {
      cancelled_at = Clock::now();
      cancel = true;
    }
  };
  EXPECT_THROW(upload_paths(*conn_, {src}, base_, opt), TransferCancelled);
  EXPECT_LT(Clock::now() - cancelled_at, std::chrono::seconds(5));
  // Sizes in the job's order (byte order of the names), runs of equal sizes folded.
  EXPECT_EQ(on_board("cd c && ls | LC_ALL=C sort | xargs stat -c %s | uniq | tr '\\n' ' '"), "5000 3 ");
  EXPECT_EQ(on_board("ls c | wc -l; ls -A c | grep -c kvx-part"), std::to_string(kFiles) + "\n0\n");
  EXPECT_TRUE(conn_->usable());
}

// With preserve (sftp-copy -p) small files keep their exact bits and modification time, as a
// large file does.
TEST_F(SftpOnBoard, PreserveKeepsBitsAndTimesOfSmallAndLargeFiles) {
  fs::path src = local_.path / "p";
  spit(src / "small", "s");
  spit(src / "large", std::string(kSmallFile + 1, 'l'));
  for (const char* name : {"small", "large"}) {
    fs::path f = src / name;
    ::chmod(f.c_str(), 0751);
    struct timeval tv[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimes(f.c_str(), tv);
  }
  TransferOptions opt;
  opt.preserve = true;
  upload_paths(*conn_, {src}, base_, opt);
  EXPECT_EQ(on_board("stat -c '%n %a %Y %s' p/small p/large; ls -A p | grep -c kvx-part"),
            "p/small 751 1000000000 1\np/large 751 1000000000 " + std::to_string(kSmallFile + 1) + "\n0\n");
}

TEST_F(SftpOnBoard, TextUploadAndExistenceCheckForOtherFeatures) {
  EXPECT_FALSE(remote_exists(conn_->client(), base_ + "/unit.service"));
  upload_text(conn_->client(), "[Unit]\n", base_ + "/unit.service");
  upload_text(conn_->client(), "[Unit]\nDescription=x\n", base_ + "/unit.service", 0600);
  EXPECT_TRUE(remote_exists(conn_->client(), base_ + "/unit.service"));
  EXPECT_EQ(on_board("cat unit.service; stat -c %a unit.service; ls -A | grep -c kvx-part"),
            "[Unit]\nDescription=x\n600\n0\n");
}

// Deleting a folder from the browser: the whole tree goes, names with blanks included; a link
// inside it to a folder outside is removed as a link and the folder it points to keeps its
// files; a link given as the tree's own root is removed alone.
TEST_F(SftpOnBoard, RemoveTreeDeletesFoldersButNeverFollowsLinks) {
  on_board("mkdir -p 'old build/sub dir/deeper' keep && printf k > keep/precious.txt && "
           "printf x > 'old build/a file.txt' && printf y > 'old build/sub dir/deeper/z' && "
           "ln -s ../keep 'old build/to keep' && ln -s \"$PWD/keep\" 'sub link' && "
           "ln -s keep root-link");
  sftp_remove_tree(conn_->client(), base_ + "/old build");
  sftp_remove_tree(conn_->client(), base_ + "/root-link");
  EXPECT_EQ(on_board("ls -A; cat keep/precious.txt"), "keep\nsub link\nk");
  // A plain file goes too; a path that is not there is an error naming it.
  sftp_remove_tree(conn_->client(), base_ + "/sub link");
  EXPECT_EQ(on_board("ls -A; cat keep/precious.txt"), "keep\nk");
  try {
    sftp_remove_tree(conn_->client(), base_ + "/gone");
    ADD_FAILURE() << "deleting a missing path succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(base_ + "/gone"), std::string::npos) << e.what();
  }
}

// Rename from the browser never replaces what is there: the target's name is given back.
TEST_F(SftpOnBoard, RenameRefusesAnExistingTargetAndMovesOtherwise) {
  on_board("printf a > a.txt && printf b > b.txt && mkdir d");
  for (const char* target : {"b.txt", "d"}) {
    try {
      sftp_rename_entry(conn_->client(), base_ + "/a.txt", base_ + "/" + target);
      ADD_FAILURE() << "renamed over " << target;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("already exists"), std::string::npos) << e.what();
    }
  }
  sftp_rename_entry(conn_->client(), base_ + "/a.txt", base_ + "/with blank.txt");
  EXPECT_EQ(on_board("ls -A; cat b.txt 'with blank.txt'"), "b.txt\nd\nwith blank.txt\nba");
}

TEST(SftpBoards, ABoardWithoutSftpServerIsToldWithinTheTimeout) {
  BoardSim board("ssh", {"--kind", "busybox"}, "nosftp");
  BOARD_SIM_OR_SKIP(board);
  auto start = Clock::now();
  try {
    connect_to(board);
    FAIL() << "SFTP opened on a board without sftp-server";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), kNoSftpService);
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

// The channel's end ends the start-up, not the deadline: with a connect time-out of a minute the
// message still comes within seconds, also when the board's complaint on standard error is left
// unread by libssh (which used to keep its read loop spinning).
TEST(SftpBoards, ABoardWithoutSftpServerIsToldWhenTheChannelEndsNotAtTheDeadline) {
  BoardSim board("ssh", {"--kind", "busybox"}, "nosftp-end");
  BOARD_SIM_OR_SKIP(board);
  SshOptions o;
  o.known_hosts = board["KNOWN_HOSTS"];
  o.connect_timeout = std::chrono::seconds(60);
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    try {
      SftpConnection::open(board["HOST"], board.port(), board["USER"], "", board["KEY"], o);
      ADD_FAILURE() << "SFTP opened on a board without sftp-server";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), kNoSftpService);
    }
    auto took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("no-SFTP board told after %.2f s\n", took);
    EXPECT_LT(took, 20.0) << "round " << round;
  }
}

TEST(SftpBoards, CancelOnAFrozenBoardReturnsAndReportsTheFailure) {
  BoardSim board("ssh", {"--kind", "debian"}, "frozen");
  BOARD_SIM_OR_SKIP(board);
  board.exec("head -c 200000000 /dev/zero > ~/big.bin");
  TempFolder local;
  fs::path tree = local.path / "up";
  for (int f = 0; f < 3000; ++f) spit(tree / ("d" + std::to_string(f % 10)) / ("f" + std::to_string(f)), "x");
  fs::create_directories(local.path / "down");
  // A download of one large file, and an upload of many small ones (all in flight together).
  for (bool upload : {false, true}) {
    auto conn = connect_to(board);
    std::atomic<bool> cancel{false}, moving{false}, frozen{false};
    TransferOptions opt;
    opt.cancel = &cancel;
    // The copy waits in its first progress report until the board is frozen, so that it is still
    // running then (on loopback it would otherwise be over before the freeze).
    opt.progress = [&](const TransferProgress& p) {
      if (p.done == 0) return;
      moving = true;
      while (!frozen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    auto job = std::async(std::launch::async, [&] {
      if (upload)
        upload_paths(*conn, {tree}, "up", opt);
      else
        download_paths(*conn, {"big.bin"}, local.path / "down", opt);
    });
    for (auto until = Clock::now() + std::chrono::seconds(30); !moving && Clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bool froze = board.command("freeze");
    frozen = true;
    ASSERT_TRUE(froze);
    // Let the replies already on their way run out, so the copy waits on the frozen board.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto start = Clock::now();
    cancel = true;
    ASSERT_EQ(job.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "cancel did not return";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "upload=" << upload;
    EXPECT_THROW(job.get(), std::runtime_error) << "upload=" << upload;
    if (!upload) {
      EXPECT_EQ(tree_of(local.path / "down"), "");
    }
    board.command("thaw");
  }
}

TEST(SftpHostile, ListedNamesNeverWriteOutsideTheDestination) {
  std::string script = std::string(KORVANEX_SOURCE_DIR) + "/tests/remote/hostile_sftpd.py";
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    ::execl("/usr/bin/python3", "python3", script.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  FILE* out = ::fdopen(from_child[0], "r");
  char line[4096];
  std::string key, port;
  while ((key.empty() || port.empty()) && std::fgets(line, sizeof line, out)) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    if (l.rfind("KEY ", 0) == 0) key = l.substr(4);
    if (l.rfind("PORT ", 0) == 0) port = l.substr(5);
  }
  if (port.empty()) {
    ::close(to_child[1]);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    GTEST_SKIP() << "the paramiko server did not start (python3-paramiko missing?)";
  }
  TempFolder root;
  spit(root.path / "known_hosts", "[127.0.0.1]:" + port + " " + key + "\n");
  fs::path dest = root.path / "a" / "b" / "dest";
  fs::create_directories(dest);
  SshOptions o;
  o.known_hosts = root.path / "known_hosts";
  {
    auto conn = SftpConnection::open("127.0.0.1", std::stoi(port), "me", "pw", "", o);
    try {
      download_paths(*conn, {"/trap"}, dest);
      ADD_FAILURE() << "a listing with \"../evil\" was downloaded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("outside the destination"), std::string::npos) << e.what();
    }
  }
  ::close(to_child[1]);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::fclose(out);
  // Planning meets the names before anything is created, so not even the folder arrived.
  EXPECT_EQ(tree_of(root.path), "a/ a/b/ a/b/dest/ known_hosts ");
}

}  // namespace
}  // namespace korvanex
