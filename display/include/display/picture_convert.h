#pragma once
// Pictures converted to the display's formats, RGB32 (0xFFRRGGBB) and
// RGB565: YUY2 rows and pictures, YUY2 and planar 4:2:0 pictures scaled into
// a pane, and the pool of worker threads that converts the strips of one
// picture in parallel.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/thread_annotations.h"

namespace canvas {

// One row of `width` pixels (width even). Every pixel is converted.
void ConvertRowToRgb32(const std::uint8_t* yuy2, std::uint32_t* rgb32, std::int32_t width);
void ConvertRowToRgb565(const std::uint8_t* yuy2, std::uint16_t* rgb565, std::int32_t width);

// One strip of a picture: rows of `width` pixels (2 bytes each in the source)
// into rows of destinationRowBytes (width x 4 for RGB32, width x 2 for RGB565).
struct ConvertJob {
    const std::uint8_t* source;
    std::uint8_t* destination;
    std::int32_t destinationRowBytes;
    std::int32_t width;
    std::int32_t rows;
};
void RunConvertJob(const ConvertJob& job);

// One thread per additional processor; the calling thread converts the first
// strip itself. A batch is handed out under the pool's mutex and finished
// when every worker has reported back, so each worker passes each batch once.
class WorkerPool {
public:
    // workers: threads beside the caller; -1 = processors - 1.
    explicit WorkerPool(int workers = -1);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int JobCount() const { return static_cast<int>(m_threads.size()) + 1; }
    // Runs the jobs, at most JobCount() at a time; returns when all are done.
    void Run(const std::vector<std::function<void()>>& jobs);

private:
    void WorkerLoop(int index);
    void RunBatch(const std::function<void()>* jobs, int count);

    platform::Mutex m_lock;
    std::condition_variable m_start;
    std::condition_variable m_done;
    // Per worker, null = none.
    std::vector<const std::function<void()>*> m_jobs GUARDED_BY(m_lock);
    std::uint64_t m_batch GUARDED_BY(m_lock) = 0;
    int m_pending GUARDED_BY(m_lock) = 0;
    bool m_stop GUARDED_BY(m_lock) = false;
    std::vector<std::thread> m_threads;  // made by the constructor, fixed afterwards
};

// Converts a whole picture (width even, above 0) into RGB32 or RGB565
// (bytesPerPixel 4 or 2), split into JobCount() strips of rows.
void ConvertPicture(WorkerPool* pool, const std::uint8_t* yuy2, std::int32_t width,
                    std::int32_t height, std::uint8_t* destination, int bytesPerPixel);

// A part of a picture converted and scaled into a pane in one pass: each
// pane pixel takes the colour of the source pixel under its centre (as an
// unsmoothed stretch does), so the work follows the pane's size, not the
// picture's.
struct ScaleRect {
    std::int32_t x, y, width, height;
};
struct ScaleTarget {
    std::uint8_t* destination;  // the pane's first pixel
    std::int32_t stride;        // bytes from row to row
    std::int32_t width, height;
    int bytesPerPixel;  // 4 RGB32, 2 RGB565
};
// A YUY2 picture (Y0 U Y1 V: a chroma pair for every two pixels of a row).
struct ScaleJob {
    const std::uint8_t* source;  // the picture's first row
    std::int32_t sourceStride;   // bytes from row to row (width x 2)
    ScaleRect sourceRect;        // the part shown, inside the picture
    ScaleTarget pane;
};
// A 4:2:0 picture in three planes of limited range, as decoders hold it:
// luma width x height, each chroma plane (width + 1) / 2 x (height + 1) / 2.
// A pane pixel takes the luma of its source pixel (sx, sy) and the chroma at
// (sx / 2, sy / 2).
struct PlanarScaleJob {
    const std::uint8_t* planes[3];  // Y, Cb, Cr: each plane's first row
    std::int32_t strides[3];        // bytes from row to row of each plane
    ScaleRect sourceRect;           // the part shown, inside the luma plane
    ScaleTarget pane;
};
// Panes from this many pixels on are split into strips for the pool's
// workers; smaller ones are done on the calling thread alone.
constexpr std::int64_t kParallelScalePixels = 1 << 20;
void ScalePicture(WorkerPool* pool, const ScaleJob& job);
// The instructions the planar scaler may use at most: the fastest this
// processor has (byte shuffles where it has SSSE3, sixteen pixels a step
// where it has AVX2), up to SSSE3, or SSE2 alone. All give the same pixels.
enum class ScalerInstructions { kFastest, kSsse3, kSse2 };
void ScalePlanarPicture(WorkerPool* pool, const PlanarScaleJob& job,
                        ScalerInstructions instructions = ScalerInstructions::kFastest);

}  // namespace canvas
