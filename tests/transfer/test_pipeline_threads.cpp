// The frame pipeline on two threads, white-box: a real recording, decoder
// and caption stage, with sinks that record what they get (and one that
// fails on purpose). The sinks run on a thread of their own and see the
// same frames in the same order as on one thread; the host is only ever
// called on the calling thread; a Stop, a sink's exception and the end of
// the recording all end the run.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KvxCodec.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Transfer.h"
#include "tests/support/Recordings.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::TempDir;

class CodecLibrary : public testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(KVX_CodecInit(), 0); }
  void TearDown() override { KVX_CodecClose(); }
};
testing::Environment* const g_codecs = testing::AddGlobalTestEnvironment(new CodecLibrary);

std::uint64_t Fnv(const std::vector<win::BYTE>& bytes, std::size_t n) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < n && i < bytes.size(); ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

// Records each frame it takes: its index, status and the hash of its
// captioned picture, and the thread it ran on. `failAt` throws on that frame.
class RecordingSink : public IFrameSink {
 public:
  struct Seen {
    std::uint64_t index;
    FrameStatus status;
    bool pictureReady;
    std::uint64_t picture;
  };
  std::vector<Seen> seen;
  std::vector<std::thread::id> threads;
  std::int64_t failAt = -1;

  int Write(PipelineFrame& frame) override {
    if (static_cast<std::int64_t>(seen.size()) == failAt) throw std::runtime_error("sink failed");
    seen.push_back({frame.source.index, frame.status, frame.pictureReady,
                    Fnv(frame.picture.bytes, frame.picture.SizeBytes())});
    threads.push_back(std::this_thread::get_id());
    return 0;
  }
  int Close() override { return 0; }
};

class CountingHost : public IPipelineHost {
 public:
  std::thread::id caller = std::this_thread::get_id();
  bool otherThread = false;
  int begins = 0;
  std::vector<std::uint64_t> ended;
  std::function<bool(int ended)> keepRunning = [](int) { return true; };

  bool KeepRunning() override {
    Check();
    return keepRunning(static_cast<int>(ended.size()));
  }
  void BeginFrame() override {
    Check();
    ++begins;
  }
  void EndFrame(const PipelineFrame& frame) override {
    Check();
    ended.push_back(frame.source.index);
  }

 private:
  void Check() { otherThread = otherThread || std::this_thread::get_id() != caller; }
};

struct Outcome {
  PipelineEnd end = PipelineEnd::Completed;
  PipelineCounts counts;
  RecordingSink sink;
  CountingHost host;
  std::string error;  // the exception Run threw
};

// Runs the pipeline over the recording with the sink and host given.
void RunPipeline(const std::string& recording, int threads, Outcome& run) {
  // The recording by its archive: camera 1 of the hour rvfgen wrote.
  const std::string root = GetArchiveRoot(recording);
  const platform::TimeValue hour = ParseFileHour(FileNameOfPath(recording));
  auto open = [root, hour](rvf::CRecordingFile& r) {
    r.Initialize(1, 0, std::string(), win::FALSE);
    r.SetSavePath(root, win::FALSE);
    return r.OpenRecording(hour) != 0;
  };
  rvf::CRecordingFile reader;
  ASSERT_TRUE(open(reader));
  CFrameSource source(reader, open, /*endAtUnreadableData=*/false);
  SourceFrame first;
  ASSERT_TRUE(source.Start(first));
  const int width = first.record.width;
  CCaptionOverlay overlay;
  CCaptionStage caption(overlay);
  caption.Begin(1, width, width == 640 ? 480 : 240, PixelFormat::Rgb555);
  CDecodeStage decode;
  CPipeline pipeline(source, &decode, &caption);
  pipeline.AddSink(&run.sink);
  try {
    run.end = pipeline.Run(std::move(first), run.host, threads);
  } catch (const std::exception& e) {
    run.error = e.what();
  }
  run.counts = pipeline.Counts();
  decode.Release();
}

class PipelineThreads : public testing::Test {
 protected:
  void SetUp() override {
    m_rec = testsupport::Rvfgen(m_dir.Path() + "/archive", "--codec MJPG --width 640 --frames 24 --text-every 3");
    ASSERT_TRUE(m_rec.ok) << m_rec.path;
  }
  TempDir m_dir;
  testsupport::Recording m_rec;
};

TEST_F(PipelineThreads, SinksGetTheSameFramesInOrderOffTheCallingThread) {
  Outcome one, two;
  RunPipeline(m_rec.path, 1, one);
  RunPipeline(m_rec.path, 2, two);
  ASSERT_EQ(one.end, PipelineEnd::Completed);
  ASSERT_EQ(two.end, PipelineEnd::Completed);
  ASSERT_EQ(one.sink.seen.size(), 24u);
  ASSERT_EQ(two.sink.seen.size(), one.sink.seen.size());
  for (std::size_t i = 0; i < one.sink.seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(two.sink.seen[i].index, i);
    EXPECT_EQ(two.sink.seen[i].status, one.sink.seen[i].status);
    EXPECT_TRUE(two.sink.seen[i].pictureReady);
    EXPECT_EQ(two.sink.seen[i].picture, one.sink.seen[i].picture);
    EXPECT_NE(two.sink.threads[i], two.host.caller);
  }
  EXPECT_EQ(two.counts.frames, 24u);
  // The host: only on the calling thread, every frame's end in order.
  EXPECT_FALSE(two.host.otherThread);
  std::vector<std::uint64_t> all(24);
  for (std::uint64_t i = 0; i < 24; ++i) all[i] = i;
  EXPECT_EQ(two.host.ended, all);
  EXPECT_EQ(one.host.ended, all);
  EXPECT_GE(two.host.begins, 1);
}

TEST_F(PipelineThreads, AStopEndsTheMakingAndTheFramesMadeAreWritten) {
  Outcome two;
  two.host.keepRunning = [](int ended) { return ended < 4; };
  RunPipeline(m_rec.path, 2, two);
  EXPECT_EQ(two.end, PipelineEnd::Stopped);
  EXPECT_GE(two.sink.seen.size(), 4u);
  EXPECT_LT(two.sink.seen.size(), 24u);
  // Every frame made reached the sink and the host, in order.
  EXPECT_EQ(two.host.ended.size(), two.sink.seen.size());
  EXPECT_EQ(two.counts.frames, two.sink.seen.size());
  for (std::size_t i = 0; i < two.sink.seen.size(); ++i) EXPECT_EQ(two.sink.seen[i].index, i);
}

TEST_F(PipelineThreads, ASinksExceptionEndsTheRunAndReachesTheCaller) {
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    Outcome run;
    run.sink.failAt = 7;
    RunPipeline(m_rec.path, threads, run);
    EXPECT_EQ(run.error, "sink failed");
    EXPECT_EQ(run.sink.seen.size(), 7u);
    EXPECT_LE(run.host.ended.size(), 7u);
  }
}

}  // namespace
