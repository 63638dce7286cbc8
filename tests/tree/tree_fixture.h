/*
 * Gives a test its own temporary folders and one run context through which builds and applies
 * report. Project describes a patch from the old folder to the new one, Build checks and runs it,
 * and Apply runs a patch against a folder, keeping the applier's problems and counts of the latest
 * call for the test to read. A derived SetUp calls this one first, since the folders are made
 * there.
 */
#pragma once
// A build-and-apply fixture: scripted prompt and sink, an old, a new and an output folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/file_time.h"
#include "support/scripted_prompt.h"
#include "support/scripted_sink.h"
#include "support/temp_folder.h"
#include "tree/apply_run.h"
#include "tree/build_run.h"

namespace tlm::test {

class TreeTest : public ::testing::Test {
 protected:
  ScriptedPrompt prompt;
  ScriptedSink sink;
  LogFile log;
  // Members are initialised in the order they are declared: prompt and log stand above ctx, ctx
  // above dirDiff, and tmp above the folder paths.
  RunContext ctx{prompt, log};
  CDirDiff dirDiff{ctx};
  TempFolder tmp;
  std::string oldDir = (tmp / "old").string();
  std::string newDir = (tmp / "new").string();
  std::string outDir = (tmp / "out").string();

  void SetUp() override {
    std::filesystem::create_directories(oldDir);
    std::filesystem::create_directories(newDir);
    std::filesystem::create_directories(outDir);
  }

  PatchProject Project(const std::string& patchName = "fix.tlm") {
    PatchProject p;
    p.m_strOldFolder = oldDir;
    p.m_strNewFolder = newDir;
    p.m_strDefaultFolder = oldDir;
    p.m_strPatchFile = outDir + "/" + patchName;
    return p;
  }

  // Checks and builds; returns the outcome.
  BuildOutcome Build(PatchProject project) {
    if (auto problem = CheckBuildSettings(project)) {
      ADD_FAILURE() << problem->text;
      return {};
    }
    return RunBuild(project, dirDiff, ctx, sink);
  }

  ApplyOutcome Apply(const std::string& folder, const std::string& patch, bool checkOnly = false,
                     bool backup = false, FrontEnd frontEnd = FrontEnd::kExpert) {
    ApplySettings settings;
    settings.m_strApplyFolder = folder;
    settings.m_strPatchFile = patch;
    settings.m_bBackup = backup;
    // A new object for each call, so problems and counts of an earlier apply are not mixed in.
    CDirDiff applier(ctx);
    ApplyOutcome outcome = RunApply(settings, applier, ctx, sink, checkOnly, frontEnd);
    lastProblems.clear();
    for (int i = 0; i < applier.GetProblemCount(); ++i)
      lastProblems.push_back(applier.GetProblem(i));
    lastCounts = applier.GetApplyCounts();
    return outcome;
  }

  static void SetWriteTime(const std::string& path, FileTime write) {
    // On failure the assertion leaves only this helper; the calling test goes on, marked as
    // failed.
    ASSERT_TRUE(SetFileTimes(path, FileTimes{0, write, write}).ok());
  }

  std::vector<std::string> lastProblems;
  ApplyCounts lastCounts;
};

}  // namespace tlm::test
