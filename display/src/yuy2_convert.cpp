/*
 * Converts packed YUY2 pictures to 32-bit or RGB565 pixels with fixed-point arithmetic, spread
 * over threads when a pool is given. ConvertPicture cuts the picture into strips of whole rows,
 * and WorkerPool hands them out in batches, with the calling thread taking the first job of each
 * batch. The job slots, batch number, pending count and stop flag are shared between threads under
 * m_lock. RunBatch returns after the whole batch has finished, so jobs and buffers need to live
 * just as long as the call.
 */
#include "yuy2_convert.h"

#include <algorithm>

namespace canvas {

namespace {

// The upper 16 bits of a signed 32-bit product (rounded toward minus infinity).
inline std::int32_t High(std::int32_t a, std::int32_t b) {
    return (a * b) >> 16;
}

inline std::int32_t Saturate(std::int32_t value) {
    value = std::clamp(value, -32768, 32767);
    return std::clamp(value, 0, 255);
}

struct Rgb {
    std::int32_t r, g, b;
};

inline Rgb PixelOf(std::int32_t luma, std::int32_t u, std::int32_t v) {
    // The factor 8 and the 16-bit shift together divide by 8192, so 9539 scales by about 1.164.
    // Luma 16 and below gives 0, and 235 gives 1752 * 9539 >> 16 = 255.
    const std::int32_t y = High(std::max(luma - 16, 0) * 8, 9539);
    return Rgb{Saturate(y + High(v, 13075)), Saturate(y + (High(u, -3209) + High(v, -6660))),
               Saturate(y + High(u, 16525))};
}

}  // namespace

void ConvertRowToRgb32(const std::uint8_t* yuy2, std::uint32_t* rgb32, std::int32_t width) {
    // Four bytes hold two pixels that share one U and one V. With an odd width the last pixel is
    // not written.
    for (std::int32_t x = 0; x + 1 < width; x += 2, yuy2 += 4) {
        const std::int32_t u = (yuy2[1] - 128) * 8;
        const std::int32_t v = (yuy2[3] - 128) * 8;
        for (int k = 0; k < 2; ++k) {
            const Rgb p = PixelOf(yuy2[k * 2], u, v);
            rgb32[x + k] = 0xFF000000u | static_cast<std::uint32_t>(p.r) << 16 |
                           static_cast<std::uint32_t>(p.g) << 8 | static_cast<std::uint32_t>(p.b);
        }
    }
}

void ConvertRowToRgb565(const std::uint8_t* yuy2, std::uint16_t* rgb565, std::int32_t width) {
    for (std::int32_t x = 0; x + 1 < width; x += 2, yuy2 += 4) {
        const std::int32_t u = (yuy2[1] - 128) * 8;
        const std::int32_t v = (yuy2[3] - 128) * 8;
        for (int k = 0; k < 2; ++k) {
            const Rgb p = PixelOf(yuy2[k * 2], u, v);
            // Red keeps its top five bits, green six and blue five. For (255, 128, 8) the parts
            // are 0xF800, 0x0400 and 0x0001, together 0xFC01.
            rgb565[x + k] =
                static_cast<std::uint16_t>((p.r & ~7) << 8 | (p.g & ~3) << 3 | p.b >> 3);
        }
    }
}

void RunConvertJob(const ConvertJob& job) {
    const std::size_t sourceRowBytes = static_cast<std::size_t>(job.width) * 2;
    for (std::int32_t row = 0; row < job.rows; ++row) {
        const std::uint8_t* source = job.source + sourceRowBytes * row;
        std::uint8_t* destination =
            job.destination + static_cast<std::size_t>(job.destinationRowBytes) * row;
        // The format is inferred from the row length: exactly two bytes per pixel means RGB565,
        // anything else 32 bits. A 16-bit destination therefore cannot have padded rows.
        if (job.destinationRowBytes == job.width * 2)
            ConvertRowToRgb565(source, reinterpret_cast<std::uint16_t*>(destination), job.width);
        else
            ConvertRowToRgb32(source, reinterpret_cast<std::uint32_t*>(destination), job.width);
    }
}

WorkerPool::WorkerPool(int workers) {
    if (workers < 0) {
        // hardware_concurrency may return 0. One processor is left for the calling thread, so a
        // single processor gives no workers and RunBatch runs the jobs inline.
        const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
        workers = static_cast<int>(processors) - 1;
    }
    // Sized before the first thread starts, as each worker indexes its own slot.
    m_jobs.assign(static_cast<std::size_t>(workers), nullptr);
    for (int k = 0; k < workers; ++k) m_threads.emplace_back([this, k] { WorkerLoop(k); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(m_lock);
        // Set under the lock so that a worker about to wait cannot miss the wake-up.
        m_stop = true;
    }
    m_start.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

void WorkerPool::WorkerLoop(int index) {
    std::uint64_t seen = 0;
    for (;;) {
        const std::function<void()>* job = nullptr;
        {
            std::unique_lock lock(m_lock);
            // Comparing batch numbers lets a worker run each batch once, despite spurious wake-ups
            // or a notification sent before it began to wait.
            m_start.wait(lock, [&] { return m_stop || m_batch != seen; });
            if (m_stop) return;
            seen = m_batch;
            job = m_jobs[static_cast<std::size_t>(index)];
        }
        if (job != nullptr) (*job)();
        {
            std::lock_guard lock(m_lock);
            m_jobs[static_cast<std::size_t>(index)] = nullptr;
            // Workers without a job count down too. The next batch thus cannot start until each of
            // them has seen this one.
            if (--m_pending == 0) m_done.notify_one();
        }
    }
}

void WorkerPool::RunBatch(const std::function<void()>* jobs, int count) {
    if (count <= 0) return;
    if (count == 1 || m_threads.empty()) {
        for (int i = 0; i < count; ++i) jobs[i]();
        return;
    }
    {
        std::lock_guard lock(m_lock);
        // Slot k takes job k + 1, since job 0 stays with the caller. With three jobs and four
        // workers, slots 0 and 1 are filled and the other two are null.
        for (std::size_t k = 0; k < m_jobs.size(); ++k)
            m_jobs[k] = static_cast<int>(k) + 1 < count ? &jobs[k + 1] : nullptr;
        m_pending = static_cast<int>(m_threads.size());
        ++m_batch;
    }
    m_start.notify_all();
    jobs[0]();
    std::unique_lock lock(m_lock);
    m_done.wait(lock, [&] { return m_pending == 0; });
}

void WorkerPool::Run(const std::vector<std::function<void()>>& jobs) {
    // A batch must not exceed the number of workers plus one, because RunBatch has no slot for
    // further jobs.
    const int perBatch = JobCount();
    for (std::size_t at = 0; at < jobs.size(); at += static_cast<std::size_t>(perBatch)) {
        const int count = static_cast<int>(std::min<std::size_t>(perBatch, jobs.size() - at));
        RunBatch(jobs.data() + at, count);
    }
}

void ConvertPicture(WorkerPool* pool, const std::uint8_t* yuy2, std::int32_t width,
                    std::int32_t height, std::uint8_t* destination, int bytesPerPixel) {
    const std::int32_t rowBytes = width * bytesPerPixel;
    // No more strips than rows, and at least one, which keeps the division below valid for a
    // height of 0.
    const int strips = pool != nullptr ? std::min(pool->JobCount(), std::max(1, height)) : 1;
    const std::int32_t rowsPerStrip = height / strips;
    std::vector<ConvertJob> parts;
    for (int i = 0; i < strips; ++i) {
        const std::int32_t firstRow = i * rowsPerStrip;
        // The last strip takes the remainder: 10 rows in 4 strips give 2, 2, 2 and 4.
        const std::int32_t rows = i + 1 == strips ? height - firstRow : rowsPerStrip;
        parts.push_back(ConvertJob{yuy2 + static_cast<std::size_t>(firstRow) * width * 2,
                                   destination + static_cast<std::size_t>(firstRow) * rowBytes,
                                   rowBytes, width, rows});
    }
    if (pool == nullptr || strips == 1) {
        for (const ConvertJob& part : parts) RunConvertJob(part);
        return;
    }
    std::vector<std::function<void()>> jobs;
    // The jobs refer to elements of parts, which must not grow or go away until Run returns.
    for (const ConvertJob& part : parts) jobs.push_back([&part] { RunConvertJob(part); });
    pool->Run(jobs);
}

}  // namespace canvas
