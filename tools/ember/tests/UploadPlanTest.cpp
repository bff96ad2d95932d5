// Tests of UploadPlan: names and trees of the paths, and what is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ClientError.h"
#include "UploadPlan.h"

namespace emberd::ember {
namespace {

// Gives each test a fresh directory under /tmp, fills it with small files and checks the plan that
// UploadPlan::build makes of paths in it. The tests look at the disc paths, the kind of session,
// the audio tracks, the byte total and the warnings collected on the way. The destructor deletes
// the whole tree, so files of one test never reach another.
class UploadPlanTest : public ::testing::Test {
 protected:
  UploadPlanTest() {
    // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over the
    // X characters.
    char pattern[] = "/tmp/ember-plan-XXXXXX";
    root = ::mkdtemp(pattern);
  }
  ~UploadPlanTest() override { std::filesystem::remove_all(root); }
  std::string file(const std::string& relative, const std::string& content = "data") {
    std::filesystem::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << content;
    return (root / relative).string();
  }
  std::string path(const std::string& relative) { return (root / relative).string(); }
  std::vector<std::string> discPaths(const UploadPlan& plan) {
    std::vector<std::string> paths;
    // Directories get a trailing slash, so that a comparison of the lists also checks which
    // entries are directories.
    for (const auto& entry : plan.entries())
      paths.push_back(entry.discPath + (entry.directory ? "/" : ""));
    return paths;
  }
  std::filesystem::path root;
  std::vector<std::string> warnings;
};

TEST_F(UploadPlanTest, KeepsEachPathsNameAndTreeAtTheRoot) {
  file("docs/b.txt");
  file("docs/sub/a.txt", "12345");
  file("single.txt");
  // The slash after "docs" must not cost the directory its name: its contents still go below docs/
  // on the disc.
  const UploadPlan plan =
      UploadPlan::build({path("docs/"), path("single.txt")}, SessionKind::automatic, warnings);
  EXPECT_EQ(plan.kind(), UploadPlan::Kind::data);
  EXPECT_EQ(discPaths(plan), (std::vector<std::string>{"docs/", "docs/b.txt", "docs/sub/",
                                                       "docs/sub/a.txt", "single.txt"}));
  // Only file contents count, 13 bytes here; the two directories add nothing.
  EXPECT_EQ(plan.totalBytes(), 4u + 5u + 4u);
}

TEST_F(UploadPlanTest, DirectoryDotPutsItsContentsAtTheRoot) {
  file("docs/b.txt");
  const UploadPlan plan = UploadPlan::build({path("docs/.")}, SessionKind::automatic, warnings);
  EXPECT_EQ(discPaths(plan), std::vector<std::string>{"b.txt"});
}

TEST_F(UploadPlanTest, SkipsLinksToDirectoriesAndSpecialFilesWithAWarning) {
  file("docs/b.txt");
  // The link points back at its own parent, so a walk that followed it would go round in circles.
  std::filesystem::create_directory_symlink(root / "docs", root / "docs/loop");
  std::filesystem::create_symlink(root / "docs/b.txt", root / "docs/link.txt");
  ASSERT_EQ(::mkfifo(path("docs/fifo").c_str(), 0600), 0);
  const UploadPlan plan = UploadPlan::build({path("docs")}, SessionKind::automatic, warnings);
  EXPECT_EQ(discPaths(plan), (std::vector<std::string>{"docs/", "docs/b.txt", "docs/link.txt"}));
  // One warning for the directory link and one for the FIFO; link.txt leads to a regular file and
  // is taken like one.
  EXPECT_EQ(warnings.size(), 2u);
}

TEST_F(UploadPlanTest, ChoosesImageAndAudioSessions) {
  const std::string image = file("disc.iso", "iso");
  const UploadPlan imagePlan = UploadPlan::build({image}, SessionKind::automatic, warnings);
  EXPECT_EQ(imagePlan.kind(), UploadPlan::Kind::image);
  // The same file goes in as plain data when the caller asks for a data session, so only the
  // automatic choice looks for an image.
  EXPECT_EQ(UploadPlan::build({image}, SessionKind::data, warnings).kind(), UploadPlan::Kind::data);

  file("album/02.ogg");
  file("album/01.mp3");
  file("album/cover.jpg");
  const UploadPlan audio =
      UploadPlan::build({path("album"), file("bonus.WAV")}, SessionKind::audio, warnings);
  // The tracks of the album come in name order although 02.ogg was created first, and bonus.WAV
  // follows as the second path, its type in lower case.
  ASSERT_EQ(audio.tracks().size(), 3u);
  EXPECT_EQ(audio.tracks()[0].type, "mp3");
  EXPECT_EQ(audio.tracks()[1].type, "ogg");
  EXPECT_EQ(audio.tracks()[2].type, "wav");
  EXPECT_EQ(warnings.size(), 1u);  // the cover
}

TEST_F(UploadPlanTest, RefusesPathsThatCannotMakeASession) {
  file("a/x.txt");
  file("b/x.txt");
  const std::string image = file("disc.iso");
  // In order: a path that does not exist, an image together with something else, two files that
  // would both be x.txt at the root, an audio session without any audio file, and "/." after a
  // file instead of a directory.
  const std::vector<std::pair<std::vector<std::string>, SessionKind>> wrong = {
      {{path("missing")}, SessionKind::automatic},
      {{image, path("a")}, SessionKind::automatic},
      {{path("a/x.txt"), path("b/x.txt")}, SessionKind::automatic},
      {{path("a/x.txt")}, SessionKind::audio},
      {{path("a/x.txt/.")}, SessionKind::automatic},
  };
  for (const auto& [paths, kind] : wrong) {
    try {
      UploadPlan::build(paths, kind, warnings);
      // Reached only when build did not throw; the failure is recorded and the loop goes on to the
      // remaining cases.
      ADD_FAILURE() << "accepted " << paths[0];
    } catch (const ClientError& error) {
      EXPECT_EQ(error.status(), ExitStatus::usage) << paths[0];
    }
  }
}

}  // namespace
}  // namespace emberd::ember
