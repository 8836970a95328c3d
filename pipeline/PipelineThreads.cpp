// The frame pipeline on two threads: one makes the frames (source, decode,
// caption), one hands them to the sinks (compression and writing), and the
// calling thread calls the host. Frames travel in a ring of a few slots
// that both sides reuse, so a run allocates nothing per frame once the
// slots have grown to the pictures' size.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "pipeline/Pipeline.h"

namespace {

// Frames in flight: one being made, one waiting, one being written. More
// would only hold more pictures: the slower side sets the pace.
constexpr std::uint64_t kSlots = 3;
// Frames written whose EndFrame the calling thread has yet to make; it is
// woken early when half of them are waiting.
constexpr std::uint64_t kNotes = 64;
// The calling thread's pass: the host's event loop (the dialog's window,
// Ctrl-C on the console) and EndFrame for the frames written meanwhile,
// without a wake-up for every frame.
constexpr auto kHostPass = std::chrono::milliseconds(10);

// What EndFrame sees of a frame written on the other thread: everything but
// the data, the text and the picture, which stay in the slot.
void CopyNote(const PipelineFrame& frame, PipelineFrame& note) {
  note.source.index = frame.source.index;
  note.source.record = frame.source.record;
  note.source.dataRead = frame.source.dataRead;
  note.source.caption = frame.source.caption;
  note.source.text = frame.source.text;
  note.source.time = frame.source.time;
  note.source.millisecond = frame.source.millisecond;
  note.status = frame.status;
  note.decodeStatus = frame.decodeStatus;
  note.decoderPresent = frame.decoderPresent;
  note.pictureReady = frame.pictureReady;
}

}  // namespace

PipelineEnd CPipeline::Run(SourceFrame first, IPipelineHost& host, int threads) {
  if (threads <= 1) return Run(std::move(first), host);

  std::array<PipelineFrame, kSlots> slots;
  std::vector<PipelineFrame> notes(kNotes);
  slots[0].source = std::move(first);

  std::mutex mutex;
  // What each side waits for: a free slot (maker), a frame to write or room
  // for its note (writer), the end or many notes (calling thread).
  std::condition_variable slotFree, frameMade, notesWaiting;
  // Guarded by `mutex`: frames made, written and reported to the host, and
  // whether each side has finished.
  std::uint64_t made = 0, written = 0, reported = 0;
  bool makingDone = false, writingDone = false;
  // Set by the calling thread (the host's Stop) and read before each frame.
  std::atomic<bool> stop{false};
  // An exception on either side: both sides end at once.
  std::atomic<bool> failed{false};
  std::exception_ptr failure[2];
  PipelineEnd end = PipelineEnd::Completed;  // the making side's, read after the join

  auto wakeAll = [&] {
    slotFree.notify_all();
    frameMade.notify_all();
    notesWaiting.notify_all();
  };
  auto fail = [&](int side) {
    failure[side] = std::current_exception();
    std::lock_guard lock(mutex);
    failed = true;
    wakeAll();
  };

  std::thread maker([&] {
    try {
      for (std::uint64_t n = 0;; ++n) {
        if (stop) {
          end = PipelineEnd::Stopped;
          break;
        }
        if (!Produce(slots[n % kSlots])) {
          end = PipelineEnd::NoPicture;
          break;
        }
        {
          std::unique_lock lock(mutex);
          made = n + 1;
          frameMade.notify_one();
          // The next frame's slot is free once the frame kSlots before it
          // has been written.
          slotFree.wait(lock, [&] { return made - written < kSlots || failed; });
          if (failed) break;
        }
        if (!m_source.Next(slots[(n + 1) % kSlots].source)) break;
      }
    } catch (...) {
      fail(0);
    }
    std::lock_guard lock(mutex);
    makingDone = true;
    frameMade.notify_one();
  });

  std::thread writer([&] {
    try {
      for (std::uint64_t n = 0;; ++n) {
        {
          std::unique_lock lock(mutex);
          // A frame to write, and room for its note.
          frameMade.wait(lock, [&] {
            return (n < made && n - reported < kNotes) || (makingDone && n >= made) || failed;
          });
          if (failed || n >= made) break;
        }
        PipelineFrame& frame = slots[n % kSlots];
        Consume(frame);
        CopyNote(frame, notes[n % kNotes]);
        std::lock_guard lock(mutex);
        written = n + 1;
        slotFree.notify_one();
        if (written - reported >= kNotes / 2) notesWaiting.notify_one();
      }
    } catch (...) {
      fail(1);
    }
    std::lock_guard lock(mutex);
    writingDone = true;
    notesWaiting.notify_one();
  });

  // The calling thread: the host's Stop and event loop, and EndFrame for
  // every written frame, in order.
  std::uint64_t next = 0;
  try {
    while (true) {
      if (!stop && !host.KeepRunning()) stop = true;
      host.BeginFrame();
      std::uint64_t upTo;
      bool done;
      {
        std::unique_lock lock(mutex);
        notesWaiting.wait_for(lock, kHostPass,
                              [&] { return written - next >= kNotes / 2 || writingDone; });
        upTo = written;
        done = writingDone;
      }
      for (; next < upTo; ++next) host.EndFrame(notes[next % kNotes]);
      {
        std::lock_guard lock(mutex);
        reported = next;
        frameMade.notify_one();  // the writer may wait for room for notes
      }
      if (done) break;
    }
  } catch (...) {
    // The host failed: end both sides before the exception leaves.
    {
      std::lock_guard lock(mutex);
      failed = true;
      wakeAll();
    }
    maker.join();
    writer.join();
    throw;
  }
  maker.join();
  writer.join();
  for (const std::exception_ptr& e : failure)
    if (e) std::rethrow_exception(e);
  return end;
}
