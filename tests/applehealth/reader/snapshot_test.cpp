#include "applehealth/reader/snapshot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "applehealth/client.h"
#include "applehealth/fixture.h"
#include "applehealth/reader/parser.h"
#include "applehealth/reader/same_document.h"
#include "support/scoped.h"

namespace fodrik::applehealth {
namespace {

using namespace std::chrono_literals;

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

ExportId idOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return *exportIdOf(st);
}

unsigned modeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

SnapshotHeader headerOf(const std::string& snapshot) {
  SnapshotHeader h{};
  const std::string text = fileText(snapshot);
  EXPECT_GE(text.size(), sizeof h);
  std::memcpy(&h, text.data(), std::min(text.size(), sizeof h));
  return h;
}

// Many records of every kind, some out of date order (so byStart() lists
// exist), some in RFC 3339 or no date at all, some with text values, and
// sources and units that repeat and do not.
std::string generatedExport() {
  std::mt19937 rng(11);
  std::string records;
  for (int i = 0; i < 3000; ++i) {
    const auto kind = static_cast<Kind>(rng() % kKinds);
    const int day = 1 + static_cast<int>(rng() % 28);
    char start[64];
    std::snprintf(start, sizeof start, "2024-02-%02d %02d:%02d:00 -0%d00", day, static_cast<int>(rng() % 24),
                  static_cast<int>(rng() % 60), 5 + static_cast<int>(rng() % 4));
    std::string date = start;
    if (i % 97 == 0) date = "2024-02-03T04:05:06Z";
    if (i % 211 == 0) date = "someday";
    const std::string value = i % 13 == 0 ? "HKCategoryValue" + std::to_string(rng() % 5) : std::to_string(rng() % 1000) + ".25";
    const std::string source = i % 50 == 0 ? "App " + std::to_string(i) : (i % 2 ? "Watch" : "Phone");
    records += test::rec(typeName(kind), value, date, "", source, i % 3 ? "count" : "");
  }
  return test::doc(records);
}

class Snapshots : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::ScopedEnv home{"HOME", dir.path()};
  std::string exportPath = dir.path() + "/export.xml";
  std::string healthDir = dir.path() + "/.fodrik-mcp/health";
  std::string snapshot = snapshotPath(healthDir, exportPath);
};

TEST_F(Snapshots, ARoundTripGivesTheSameDocument) {
  const std::string data = FODRIK_TEST_DATA_DIR;
  const std::pair<std::string, std::string> exports[] = {
      {"device_run1", fileText(data + "/device_run1.xml")},
      {"small_seed3", fileText(data + "/small_seed3.xml")},
      {"generated", generatedExport()},
      {"no records", test::doc("")},
  };
  for (const auto& [name, text] : exports) {
    SCOPED_TRACE(name);
    test::writeFile(exportPath, text);
    auto parsed = ParseExport(exportPath);
    ASSERT_TRUE(parsed) << parsed.error().message;
    ASSERT_EQ(writeSnapshot(*parsed, idOf(exportPath), healthDir, exportPath), SnapshotWrite::written);
    auto mapped = openSnapshot(snapshot, idOf(exportPath));
    ASSERT_TRUE(mapped) << mapped.error().why;
    EXPECT_TRUE(mapped->mapped());
    EXPECT_TRUE(verifySnapshot(*mapped));
    EXPECT_EQ(test::sameDocument(*mapped, *parsed), "");
    EXPECT_EQ(mapped->textCount(), parsed->textCount());
    // What the mapped document holds is the file and the document's own
    // fixed-size tables, and the file is no larger than the parse.
    const auto bytes = std::filesystem::file_size(snapshot);
    EXPECT_GE(mapped->heldBytes(), bytes);
    EXPECT_LE(mapped->heldBytes(), bytes + sizeof(HealthData) + 4096);
    EXPECT_LE(bytes, parsed->heldBytes() + sizeof(SnapshotHeader));
  }
}

TEST_F(Snapshots, ALaterClientMapsTheSnapshotAndRefreshParsesAndRewritesIt) {
  test::writeFile(exportPath, generatedExport());
  const auto parsed = *ParseExport(exportPath);
  {
    auto first = *Client::New(exportPath, 1h);
    auto d = first->GetData();
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_FALSE((*d)->mapped());
    EXPECT_EQ(first->loads(), 1u);
  }  // dropping the client waits for the snapshot
  EXPECT_EQ(modeOf(snapshot), 0600u);
  EXPECT_EQ(modeOf(dir.path() + "/.fodrik-mcp/health"), 0700u);

  auto second = *Client::New(exportPath, 1h);
  auto d = second->GetData();
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_TRUE((*d)->mapped());
  EXPECT_EQ(second->loads(), 0u);
  EXPECT_EQ(test::sameDocument(**d, parsed), "");
  second->settle();  // the check passes: the document stays
  EXPECT_EQ(*second->GetData(), *d);

  const auto before = idOf(snapshot);
  auto refreshed = second->refresh();
  ASSERT_TRUE(refreshed);
  EXPECT_FALSE((*refreshed)->mapped());
  EXPECT_EQ(second->loads(), 1u);
  second->settle();
  EXPECT_NE(idOf(snapshot).ino, before.ino);  // replaced by rename
  EXPECT_TRUE(openSnapshot(snapshot, idOf(exportPath)));
}

// A snapshot holds what its load kept: one made for the default tools is
// not used where every type and the workouts are wanted, nor the other way.
TEST_F(Snapshots, ASnapshotServesOnlyLoadsThatKeepWhatItKept) {
  test::writeFile(exportPath, fileText(std::string(FODRIK_TEST_DATA_DIR) + "/small_seed3.xml"));
  constexpr Keep kWhole{.allTypes = true, .workouts = true};
  const auto wholeParse = ParseExport(exportPath, {}, {}, kWhole);
  ASSERT_TRUE(wholeParse) << wholeParse.error().message;
  ASSERT_FALSE(wholeParse->Workouts().empty());
  ASSERT_GT(wholeParse->KindCount(), kKinds);
  {
    auto narrow = *Client::New(exportPath, 1h);
    ASSERT_TRUE(narrow->GetData());
  }
  auto wide = *Client::New(exportPath, 1h);
  wide->SetKeep(kWhole);
  auto d = wide->GetData();
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_FALSE((*d)->mapped());
  EXPECT_EQ(wide->loads(), 1u);
  wide->settle();

  auto again = *Client::New(exportPath, 1h);
  again->SetKeep(kWhole);
  auto mapped = again->GetData();
  ASSERT_TRUE(mapped) << mapped.error().message;
  EXPECT_TRUE((*mapped)->mapped());
  EXPECT_TRUE(verifySnapshot(**mapped));
  EXPECT_EQ(test::sameDocument(**mapped, *wholeParse), "");
  EXPECT_EQ((*mapped)->Kept(), kWhole);

  const auto narrowOpen = openSnapshot(snapshot, idOf(exportPath), Keep{});
  ASSERT_FALSE(narrowOpen);
  EXPECT_EQ(narrowOpen.error().why, "made for other tools, which keep other records");
}

// Whatever is wrong with the snapshot, or however the export changed, the
// export is read again and the snapshot replaced by a sound one. Damage the
// open sees is refused at once. Damage only the checksum sees is refused
// before the first answer for a small snapshot; a large one answers first
// and its document is dropped once the background check has run.
TEST_F(Snapshots, ABadSnapshotFallsBackToParsing) {
  using Damage = std::function<void(const std::string& snapshot, const std::string& exportPath)>;
  const auto truncateTo = [](std::function<std::uint64_t(const SnapshotHeader&)> size) {
    return [size](const std::string& snap, const std::string&) {
      std::filesystem::resize_file(snap, size(headerOf(snap)));
    };
  };
  const auto flip = [](std::function<std::uint64_t(const SnapshotHeader&)> at, unsigned char mask = 0x5a) {
    return [at, mask](const std::string& snap, const std::string&) {
      std::string text = fileText(snap);
      text[at(headerOf(snap))] ^= static_cast<char>(mask);
      test::writeFile(snap, text);
    };
  };
  const auto field = [](std::size_t offset) {
    return [offset](const SnapshotHeader&) -> std::uint64_t { return offset; };
  };
  struct Case {
    std::string_view name;
    Damage damage;
    bool opens = false;  // only the background check finds it
  };
  const Case cases[] = {
      {"truncated in the header", truncateTo([](const SnapshotHeader&) { return 100; })},
      {"truncated mid-records", truncateTo([](const SnapshotHeader& h) { return h.recordsAt + 40 * 7 + 13; })},
      {"last byte missing", truncateTo([](const SnapshotHeader& h) { return h.fileBytes - 1; })},
      {"empty", truncateTo([](const SnapshotHeader&) { return 0; })},
      {"flipped magic", flip(field(2))},
      {"flipped header count", flip(field(offsetof(SnapshotHeader, recordsRead))), true},
      {"flipped record byte", flip([](const SnapshotHeader& h) { return h.recordsAt + 40 * 100 + 3; }), true},
      {"one value changed", flip([](const SnapshotHeader& h) {
         return h.recordsAt + 40 * 7 + offsetof(HealthData::Record, value) + 6;
       }, 0x01), true},
      {"record kind out of range", flip([](const SnapshotHeader& h) {
         return h.recordsAt + 40 * 5 + offsetof(HealthData::Record, kind);
       }, 0x80), true},
      {"flipped text byte", flip([](const SnapshotHeader& h) { return h.blobAt + 1; }), true},
      {"index position out of range", flip([](const SnapshotHeader& h) { return h.positionsAt + 4 * 10 + 3; }, 0xf0)},
      {"text table out of order", flip([](const SnapshotHeader& h) { return h.textEndsAt + 8 + 6; }, 0x01)},
      {"another version", flip(field(offsetof(SnapshotHeader, version)), 0x03)},
      {"another layout", flip(field(offsetof(SnapshotHeader, layout)), 0x01)},
      {"another reader", flip(field(offsetof(SnapshotHeader, reader)), 0x01)},
      {"export touched",
       [](const std::string&, const std::string& exp) {
         std::filesystem::last_write_time(exp, std::filesystem::last_write_time(exp) + 1s);
       }},
      {"export replaced by a copy with the same size and time",
       [](const std::string&, const std::string& exp) {
         struct stat st{};
         ASSERT_EQ(::stat(exp.c_str(), &st), 0);
         const std::string copy = exp + ".new";
         test::writeFile(copy, fileText(exp));
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
         std::filesystem::rename(copy, exp);
       }},
      {"export rewritten in place with its size and time put back",
       [](const std::string&, const std::string& exp) {
         struct stat st{};
         ASSERT_EQ(::stat(exp.c_str(), &st), 0);
         test::writeFile(exp, fileText(exp));
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, exp.c_str(), times, 0), 0);
       }},
  };
  test::writeFile(exportPath, generatedExport());
  const auto parsed = *ParseExport(exportPath);
  for (const bool checkFirst : {true, false})
  for (const auto& [name, damage, opens] : cases) {
    SCOPED_TRACE(std::string(name) + (checkFirst ? ", checked first" : ", checked beside"));
    (*Client::New(exportPath, 1h))->GetData();  // parses, and writes the snapshot before it goes
    ASSERT_TRUE(openSnapshot(snapshot, idOf(exportPath)));
    damage(snapshot, exportPath);

    auto c = *Client::New(exportPath, 1h);
    c->setCheckSnapshotFirstBelow(checkFirst ? Client::kCheckSnapshotFirstBelow : 0);
    auto first = c->GetData();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)->mapped(), opens && !checkFirst);
    if (checkFirst) {
      EXPECT_EQ(test::sameDocument(**first, parsed), "");
    }
    c->settle();
    auto d = c->GetData();
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_FALSE((*d)->mapped());
    EXPECT_EQ(c->loads(), 1u);
    EXPECT_EQ(test::sameDocument(**d, parsed), "");
    c->settle();
    auto again = openSnapshot(snapshot, idOf(exportPath));
    ASSERT_TRUE(again) << again.error().why;
    EXPECT_TRUE(verifySnapshot(*again));
    std::filesystem::remove(snapshot);
  }
}

// A file whose checksum holds but whose records point outside the texts or
// the kinds (made on purpose, or a checksum that happens to match): until
// the check has run such ids read as nothing, and the check refuses it.
TEST_F(Snapshots, RecordsOutOfRangeAreRefusedEvenWithAMatchingChecksum) {
  test::writeFile(exportPath, test::doc(test::rec("BodyMass", "180", "2024-03-01 08:00:00 +0000") +
                                        test::rec("StepCount", "many", "2024-03-01 09:00:00 +0000")));
  const auto parsed = *ParseExport(exportPath);
  ASSERT_EQ(writeSnapshot(parsed, idOf(exportPath), healthDir, exportPath), SnapshotWrite::written);
  const std::string sound = fileText(snapshot);
  const auto h = headerOf(snapshot);
  struct Case {
    std::string_view name;
    std::size_t at;
    std::uint32_t value;
    std::size_t width;
  };
  using R = HealthData::Record;
  const Case cases[] = {
      {"source id", h.recordsAt + offsetof(R, source), 1000, 4},
      {"unit id", h.recordsAt + offsetof(R, unit), static_cast<std::uint32_t>(h.texts), 4},
      {"value text id", h.recordsAt + sizeof(R) + offsetof(R, valueText), 77, 4},
      {"kind", h.recordsAt + offsetof(R, kind), kKinds, 1},
      {"flag", h.recordsAt + offsetof(R, hasValue), 2, 1},
      {"date form", h.recordsAt + offsetof(R, endForm), 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = sound;
    std::memcpy(text.data() + c.at, &c.value, c.width);
    const auto sum = snapshotChecksum(std::string_view(text).substr(kSnapshotSummedFrom));
    std::memcpy(text.data() + offsetof(SnapshotHeader, checksum), &sum, sizeof sum);
    test::writeFile(snapshot, text);
    auto mapped = openSnapshot(snapshot, idOf(exportPath));
    ASSERT_TRUE(mapped) << mapped.error().why;
    EXPECT_EQ(mapped->text(1000), "");
    auto verified = verifySnapshot(*mapped);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message, "record " + std::string(c.name == "value text id" ? "1" : "0") +
                                            " out of range");
  }
}

// A snapshot that cannot be written costs a warning, never the answer.
TEST_F(Snapshots, AWriteFailureIsAWarning) {
  test::writeFile(exportPath, test::doc(test::rec("BodyMass", "180", "2024-03-01 08:00:00 +0000")));
  std::filesystem::create_directories(dir.path() + "/.fodrik-mcp");
  test::writeFile(dir.path() + "/.fodrik-mcp/health", "not a directory");
  ::testing::internal::CaptureStderr();
  {
    auto c = *Client::New(exportPath, 1h);
    auto d = c->GetData();
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ((*d)->size(), 1u);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Warning: could not write the Apple Health snapshot: creating snapshot directory: mkdir " +
                     dir.path() + "/.fodrik-mcp/health: Not a directory"),
            std::string::npos)
      << log;
}

// The modes do not depend on the umask, and what a killed writer left goes.
TEST_F(Snapshots, OwnerOnlyAndNoLeftovers) {
  test::writeFile(exportPath, test::doc(test::rec("BodyMass", "180", "2024-03-01 08:00:00 +0000")));
  const auto parsed = *ParseExport(exportPath);
  std::filesystem::create_directories(healthDir);
  const std::string leftover = snapshot + ".tmp-Ab12Cd";
  test::writeFile(leftover, "half");
  test::writeFile(snapshot + ".lock", "");  // its holder is gone: nothing holds the lock
  const std::string other = healthDir + "/other.snapshot";
  test::writeFile(other, "another export's");
  const mode_t old = ::umask(0);
  const auto fresh = dir.path() + "/fresh/health";
  const auto inFresh = snapshotPath(fresh, exportPath);
  auto written = writeSnapshot(parsed, idOf(exportPath), fresh, exportPath);
  ::umask(old);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(modeOf(dir.path() + "/fresh"), 0700u);
  EXPECT_EQ(modeOf(fresh), 0700u);
  EXPECT_EQ(modeOf(inFresh), 0600u);

  ASSERT_EQ(writeSnapshot(parsed, idOf(exportPath), healthDir, exportPath), SnapshotWrite::written);
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_TRUE(std::filesystem::exists(other));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(healthDir)) ++files;
  EXPECT_EQ(files, 2u);
}

// Servers sharing the account directory parse the same export at once:
// each writes its snapshot or leaves it to the other, none fails, and the
// snapshot left is sound.
TEST_F(Snapshots, WritersOfOneSnapshotAtOnceNeverFail) {
  test::writeFile(exportPath, generatedExport());
  ::testing::internal::CaptureStderr();
  for (int round = 0; round < 8; ++round) {
    std::vector<std::shared_ptr<Client>> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(*Client::New(exportPath, 1h));
    {
      std::vector<std::jthread> threads;
      for (auto& c : clients) threads.emplace_back([&c] { EXPECT_TRUE(c->refresh()); });
    }
    clients.clear();  // each waits for its snapshot
  }
  {
    // Another server's writer that holds it for long: the snapshot is left to it.
    auto other = SnapshotLock::take(snapshot);
    ASSERT_TRUE(other && *other);
    EXPECT_TRUE((*Client::New(exportPath, 1h))->refresh());
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
  EXPECT_NE(log.find("Apple Health snapshot " + snapshot + " is being written elsewhere, left to that writer"),
            std::string::npos)
      << log;
  auto left = openSnapshot(snapshot, idOf(exportPath));
  ASSERT_TRUE(left) << left.error().why;
  EXPECT_TRUE(verifySnapshot(*left));
  EXPECT_EQ(test::sameDocument(*left, *ParseExport(exportPath)), "");
}

// The snapshot directory holds no snapshot of an export that is gone or has
// been replaced by another file, once a snapshot is written or the export
// is refreshed; snapshots of exports still there stay.
TEST_F(Snapshots, SnapshotsOfExportsGoneOrReplacedAreRemoved) {
  const auto snapshotsLeft = [&] {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(healthDir)) names.insert(e.path().string());
    return names;
  };
  const std::string body = test::doc(test::rec("BodyMass", "180", "2024-03-01 08:00:00 +0000"));
  int written = 0;
  struct Trigger {
    std::string_view name;
    std::function<std::string()> run;  // the export whose snapshot it leaves, if any
  };
  const Trigger triggers[] = {
      {"another export's snapshot written",
       [&] {
         const std::string other = dir.path() + "/other-" + std::to_string(++written) + ".xml";
         test::writeFile(other, body);
         EXPECT_TRUE((*Client::New(other, 1h))->GetData());
         return snapshotPath(healthDir, other);
       }},
      {"a refresh that fails",
       [&] {
         const std::string broken = dir.path() + "/broken.xml";
         test::writeFile(broken, "<HealthData>");
         auto c = *Client::New(broken, 1h);
         EXPECT_FALSE(c->refresh());
         return std::string();
       }},
  };
  for (const auto& [name, run] : triggers) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(healthDir);
    const std::string exports[] = {dir.path() + "/export.zip", dir.path() + "/export (1).zip",
                                   dir.path() + "/export (2).zip"};
    for (const auto& e : exports) {
      test::writeFile(e, body);
      ASSERT_TRUE((*Client::New(e, 1h))->GetData());
    }
    ASSERT_EQ(snapshotsLeft().size(), 3u);
    std::filesystem::remove(exports[1]);
    std::filesystem::remove(exports[2]);
    std::set<std::string> expected{snapshotPath(healthDir, exports[0])};
    if (auto kept = run(); !kept.empty()) expected.insert(kept);
    EXPECT_EQ(snapshotsLeft(), expected);

    // The path now names another file, of the same size and time.
    struct stat st{};
    ASSERT_EQ(::stat(exports[0].c_str(), &st), 0);
    test::writeFile(exports[0] + ".new", body);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (exports[0] + ".new").c_str(), times, 0), 0);
    std::filesystem::rename(exports[0] + ".new", exports[0]);
    expected.erase(snapshotPath(healthDir, exports[0]));
    if (auto kept = run(); !kept.empty()) expected.insert(kept);
    EXPECT_EQ(snapshotsLeft(), expected);
  }
}

// What may still be used stays: a sound snapshot, anything not a snapshot,
// and all a live writer holds, even a snapshot of an export that is gone.
// What a dead writer left, and snapshots this build would never open, go.
TEST_F(Snapshots, RemovingStaleSnapshotsSparesWhatMayStillBeUsed) {
  test::writeFile(exportPath, test::doc(test::rec("BodyMass", "180", "2024-03-01 08:00:00 +0000")));
  const auto parsed = *ParseExport(exportPath);
  ASSERT_EQ(writeSnapshot(parsed, idOf(exportPath), healthDir, exportPath), SnapshotWrite::written);
  const std::string junk = healthDir + "/0000000000000000.snapshot", copy = healthDir + "/1111111111111111.snapshot",
                    notes = healthDir + "/notes.txt", dead = snapshot + ".tmp-Dead01";
  test::writeFile(junk, "an older format");
  std::filesystem::copy_file(snapshot, copy);
  test::writeFile(notes, "mine");
  test::writeFile(dead, "half");
  test::writeFile(snapshot + ".lock", "");
  const auto contents = [&] {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(healthDir)) names.insert(e.path().string());
    return names;
  };
  std::set<std::pair<std::string, std::string>> removed;
  for (const auto& r : removeStaleSnapshots(healthDir)) removed.emplace(r.path, r.why);
  EXPECT_EQ(removed, (std::set<std::pair<std::string, std::string>>{
                         {junk, "this build cannot tell which export it was made from"},
                         {copy, "it is not the snapshot of its export " + exportPath},
                     }));
  EXPECT_EQ(contents(), (std::set<std::string>{snapshot, notes}));

  // A live writer of it: its file stays, and a second writer leaves the
  // snapshot to it; once it is gone, the stale snapshot and the file go.
  const auto id = idOf(exportPath);
  std::filesystem::remove(exportPath);
  const std::string pending = snapshot + ".tmp-Live01";
  {
    auto writer = SnapshotLock::take(snapshot);
    ASSERT_TRUE(writer && *writer);
    test::writeFile(pending, "being written");
    EXPECT_FALSE(*SnapshotLock::take(snapshot));
    EXPECT_EQ(writeSnapshot(parsed, id, healthDir, exportPath), SnapshotWrite::skipped);
    EXPECT_TRUE(removeStaleSnapshots(healthDir).empty());
    EXPECT_EQ(contents(), (std::set<std::string>{snapshot, snapshot + ".lock", pending, notes}));
  }
  const auto gone = removeStaleSnapshots(healthDir);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].path, snapshot);
  EXPECT_EQ(gone[0].why, "its export " + exportPath + " is gone");
  EXPECT_EQ(contents(), (std::set<std::string>{notes}));
}

}  // namespace
}  // namespace fodrik::applehealth
