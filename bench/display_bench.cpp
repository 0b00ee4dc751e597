// Display benchmark: pictures converted and scaled into the panes of a
// layout by the display context (into the back buffer), against libswscale
// converting and scaling the same pictures to the same pane size with the
// same sampling (nearest pixel), in the same display format. Two kinds of
// picture: YUY2 (DrawFrame) and a decoder's 4:2:0 planes (DrawPlanarFrame).
// Prints the processor time (all threads) per second of video for both and
// their ratio, per layout and kind.
//
// Run: QT_QPA_PLATFORM=offscreen ./display_bench [seconds of video, default 4] [format]
// (format: the display format number, 1 RGB565 by default, 2 RGB32)

#include <time.h>

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "display_context.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// Only turns seconds of video into a number of frames. Nothing waits between frames, so a run may
// take less or more time than the video it stands for.
constexpr int kFramesPerSecond = 25;

// One layout to measure. The window size and layoutType decide the pane sizes, which are read back
// from the display and not worked out here.
struct Scene {
    const char* name;
    int width, height;  // the pictures
    int channels;
    std::int32_t layoutType;
    int windowWidth, windowHeight;
};

// The process clock sums the time of all threads, so work spread over several threads does not
// look cheaper than the same work in one.
double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// A different gradient picture per channel, as YUY2.
std::vector<std::uint8_t> Picture(int width, int height, int channel) {
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; x += 2) {
            // Four bytes hold two neighbouring pixels: luma, U, luma, V. That is why x moves in
            // steps of 2 and the width must be even. In a 1920 wide picture, x = 2 in row 1 starts
            // at byte (1920 + 2) * 2 = 3844.
            std::uint8_t* p = &picture[(static_cast<std::size_t>(y) * width + x) * 2];
            // The modulus keeps luma within 16 to 235, and the channel number shifts the gradient
            // so that neighbouring panes differ. The chroma bytes stay within 16 to 240 in the
            // same way.
            p[0] = static_cast<std::uint8_t>(16 + (x + channel * 13) % 220);
            p[1] = static_cast<std::uint8_t>(16 + (y + channel * 29) % 224);
            p[2] = static_cast<std::uint8_t>(16 + (x + 1 + channel * 13) % 220);
            p[3] = static_cast<std::uint8_t>(240 - (y + x / 4) % 224);
        }
    return picture;
}

// The same kind of gradient in three 4:2:0 planes, rows padded to 64 bytes
// as a decoder pads them.
struct Planes {
    std::vector<std::uint8_t> data[3];
    int strides[3];
};
Planes PlanarPicture(int width, int height, int channel) {
    Planes planes;
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma planes have half the size in both directions, rounded up so that an odd last
        // column or row still has a sample.
        const int w = plane == 0 ? width : (width + 1) / 2;
        const int h = plane == 0 ? height : (height + 1) / 2;
        // Rounds up to a multiple of 64: a 352 wide chroma row of a D1 picture takes 384 bytes,
        // while rows of 704, 960 and 1920 already fit. Readers must step by the stride, not by the
        // width.
        planes.strides[plane] = (w + 63) / 64 * 64;
        planes.data[plane].resize(static_cast<std::size_t>(planes.strides[plane]) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The chroma row counts double so that the gradient runs over the full picture
                // height, close to the YUY2 picture. Values stay within 16 to 240 and fit a byte.
                const int value = plane == 0   ? 16 + (x + channel * 13) % 220
                                  : plane == 1 ? 16 + (y * 2 + channel * 29) % 224
                                               : 240 - (y * 2 + x / 2) % 224;
                planes.data[plane][static_cast<std::size_t>(y) * planes.strides[plane] + x] =
                    static_cast<std::uint8_t>(value);
            }
    }
    return planes;
}

// The processor time the display takes to draw every channel's picture of
// `frames` frames: draw(display, channel).
template <typename Draw>
double DisplayCpu(const Scene& scene, int frames, std::int32_t format, std::vector<QRect>* panes,
                  const Draw& draw) {
    // Declared before the display, which is given its address, so it is destroyed after it.
    QWidget parent;
    parent.resize(scene.windowWidth, scene.windowHeight);
    parent.show();
    canvas::DisplayContext display(&parent, format, nullptr);
    display.SetLayoutMessage(scene.layoutType, true);
    display.Show(true);
    // Run passes the same vector for both kinds of picture, so the panes of the previous display
    // must go first. Otherwise the list would hold each channel twice.
    panes->clear();
    for (int channel = 0; channel < scene.channels; ++channel) {
        const canvas::PaneRecord pane = display.GetPaneRecord(channel);
        panes->emplace_back(pane.x, pane.y, pane.width, pane.height);
    }
    // Creating the window and setting the layout stay outside the measured time, as creating the
    // contexts does in SwscaleCpu.
    const double start = ProcessCpuSeconds();
    for (int frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < scene.channels; ++channel) draw(display, channel);
    return ProcessCpuSeconds() - start;
}

// The processor time libswscale takes for the same pictures, pane sizes and
// format: planes(channel, data, strides) gives each channel's source.
template <typename Source>
double SwscaleCpu(const Scene& scene, int frames, AVPixelFormat sourceFormat,
                  const std::vector<QRect>& panes, bool rgb565, const Source& source) {
    const int bytesPerPixel = rgb565 ? 2 : 4;
    const AVPixelFormat target = rgb565 ? AV_PIX_FMT_RGB565LE : AV_PIX_FMT_BGRA;
    std::vector<SwsContext*> contexts;
    std::vector<std::vector<std::uint8_t>> outputs;
    // A context is bound to its source and target sizes, so each pane gets its own, and its own
    // output buffer with rows packed without padding. This is done before the clock starts.
    for (const QRect& pane : panes) {
        contexts.push_back(sws_getContext(scene.width, scene.height, sourceFormat, pane.width(),
                                          pane.height(), target, SWS_POINT, nullptr, nullptr,
                                          nullptr));
        outputs.emplace_back(static_cast<std::size_t>(pane.width()) * pane.height() *
                             bytesPerPixel);
    }
    const double start = ProcessCpuSeconds();
    for (int frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < scene.channels; ++channel) {
            // Unused entries stay null and 0: a YUY2 source fills only the first one, a planar
            // source all three.
            const std::uint8_t* data[3] = {};
            int strides[3] = {};
            source(channel, data, strides);
            std::uint8_t* destination[1] = {outputs[channel].data()};
            const int destinationStride[1] = {panes[channel].width() * bytesPerPixel};
            // Converts the whole picture in one call, from row 0 over the full source height. The
            // output is overwritten at each frame, as only the time matters.
            sws_scale(contexts[channel], data, strides, 0, scene.height, destination,
                      destinationStride);
        }
    }
    const double cpu = ProcessCpuSeconds() - start;
    for (SwsContext* context : contexts) sws_freeContext(context);
    return cpu;
}

// Both times cover all channels of the layout together. 0.8 s of processor time for 4 s of video
// prints as 0.200, and a ratio below 1 means that the display used less than libswscale.
void Print(const char* kind, double displayCpu, double swsCpu, int seconds) {
    std::printf("  %s\n", kind);
    std::printf("    display convert+scale: %.3f s CPU per second of video\n",
                displayCpu / seconds);
    std::printf("    libswscale (point):    %.3f s CPU per second of video\n", swsCpu / seconds);
    std::printf("    ratio display / libswscale: %.2f\n", displayCpu / swsCpu);
}

// Measures one layout. The pictures are built once and shared by the display and libswscale runs,
// so both read the same bytes and neither is charged for making them.
void Run(const Scene& scene, int seconds, std::int32_t format) {
    const int frames = seconds * kFramesPerSecond;
    const bool rgb565 = format == canvas::kRgb16 || format == canvas::kYuvR16;
    std::vector<std::vector<std::uint8_t>> pictures;
    std::vector<VideoFrame> records(static_cast<std::size_t>(scene.channels));
    std::vector<Planes> planes;
    std::vector<PlanarVideoFrame> planarRecords(static_cast<std::size_t>(scene.channels));
    for (int channel = 0; channel < scene.channels; ++channel) {
        pictures.push_back(Picture(scene.width, scene.height, channel));
        records[channel].header.width = static_cast<std::uint16_t>(scene.width);
        records[channel].header.height = static_cast<std::uint16_t>(scene.height);
        // The record points into the picture and does not own it. The pointer stays valid while
        // the outer vector grows, because moving a vector keeps its heap buffer. The pictures must
        // outlive the drawing.
        records[channel].data = pictures.back().data();
        planes.push_back(PlanarPicture(scene.width, scene.height, channel));
    }
    // A separate loop, so the plane pointers are taken only when the planes vector has stopped
    // growing.
    for (int channel = 0; channel < scene.channels; ++channel) {
        planarRecords[channel].header = records[channel].header;
        for (int plane = 0; plane < 3; ++plane) {
            planarRecords[channel].planes[plane] = planes[channel].data[plane].data();
            planarRecords[channel].strides[plane] = planes[channel].strides[plane];
        }
    }

    // Filled by DisplayCpu and then read by SwscaleCpu, so the display run must come first: it
    // tells libswscale which sizes to scale to.
    std::vector<QRect> panes;
    const double yuy2Display = DisplayCpu(
        scene, frames, format, &panes,
        [&](canvas::DisplayContext& display, int c) { display.DrawFrame(c, &records[c]); });
    const double yuy2Sws = SwscaleCpu(scene, frames, AV_PIX_FMT_YUYV422, panes, rgb565,
                                      [&](int c, const std::uint8_t** data, int* strides) {
                                          data[0] = pictures[c].data();
                                          // YUY2 rows are packed without padding, two bytes per
                                          // pixel: 3840 bytes for a width of 1920.
                                          strides[0] = scene.width * 2;
                                      });
    const double planarDisplay =
        DisplayCpu(scene, frames, format, &panes, [&](canvas::DisplayContext& display, int c) {
            display.DrawPlanarFrame(c, &planarRecords[c]);
        });
    const double planarSws = SwscaleCpu(scene, frames, AV_PIX_FMT_YUV420P, panes, rgb565,
                                        [&](int c, const std::uint8_t** data, int* strides) {
                                            for (int plane = 0; plane < 3; ++plane) {
                                                data[plane] = planes[c].data[plane].data();
                                                strides[plane] = planes[c].strides[plane];
                                            }
                                        });

    std::printf("%s: %d x %dx%d at %d fps into %dx%d panes, %s\n", scene.name, scene.channels,
                scene.width, scene.height, kFramesPerSecond, panes[0].width(), panes[0].height(),
                rgb565 ? "RGB565" : "RGB32");
    Print("YUY2 pictures:", yuy2Display, yuy2Sws, seconds);
    Print("4:2:0 planes:", planarDisplay, planarSws, seconds);

    // The display composes in 16 bits only on a 16-bit screen; on a deeper
    // one (the offscreen one is 32 bits) it writes RGB32. The planar
    // sampling alone into the requested format shows the like-for-like cost.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // On such a screen the libswscale figures above are for RGB565 while the display wrote RGB32,
    // so the reader is told that the two formats differ.
    if (rgb565 && screen != nullptr && screen->depth() > 16)
        std::printf("  (the display composed in RGB32 on this %d-bit screen)\n", screen->depth());
    {
        const int bytesPerPixel = rgb565 ? 2 : 4;
        std::vector<std::uint8_t> pane;
        // One buffer large enough for the biggest pane serves all channels in turn, unlike the
        // separate outputs in SwscaleCpu.
        for (const QRect& rect : panes)
            pane.resize(std::max(pane.size(), static_cast<std::size_t>(rect.width()) *
                                                  rect.height() * bytesPerPixel));
        const double start = ProcessCpuSeconds();
        for (int frame = 0; frame < frames; ++frame)
            for (int channel = 0; channel < scene.channels; ++channel) {
                const QRect& rect = panes[channel];
                // The first two members are arrays and start empty; the copies below fill them.
                // The rest names the whole picture as source and the pane buffer as target, with
                // its row length in bytes, its size and its bytes per pixel.
                canvas::PlanarScaleJob job{{},
                                           {},
                                           {0, 0, scene.width, scene.height},
                                           {pane.data(), rect.width() * bytesPerPixel, rect.width(),
                                            rect.height(), bytesPerPixel}};
                std::copy_n(planarRecords[channel].planes, 3, job.planes);
                std::copy_n(planarRecords[channel].strides, 3, job.strides);
                canvas::ScalePlanarPicture(nullptr, job);
            }
        const double sampling = ProcessCpuSeconds() - start;
        // The ratio is taken against the planar libswscale run, which has the same sources, pane
        // sizes and target format. It stays comparable even when the display composed in RGB32.
        std::printf(
            "  4:2:0 planar sampling alone into %s: %.3f s CPU per second of video,"
            " %.2f of libswscale\n",
            rgb565 ? "RGB565" : "RGB32", sampling / seconds, sampling / planarSws);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication is constructed, because Qt picks its platform plugin there. A
    // platform already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // atoi gives 0 for text that is not a number, and the lower bound of 1 then keeps the frame
    // count and the later divisions from being zero.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    const std::int32_t format = argc > 2 ? std::atoi(argv[2]) : canvas::kRgb16;
    std::printf("%d s of video per layout, %u processors\n", seconds,
                std::max(1u, std::thread::hardware_concurrency()));
    // The scenes cover few and many panes, and large and small pictures. In the last one the
    // window has the size of the picture.
    const Scene scenes[] = {
        {"four 1080p cameras, 2 x 2", 1920, 1080, 4, 2, 1280, 720},
        {"sixteen D1 cameras, 4 x 4", 704, 576, 16, 4, 1408, 1152},
        {"sixteen 1080p cameras, 4 x 4", 1920, 1080, 16, 4, 1408, 1152},
        {"one 1080p camera, full pane", 1920, 1080, 1, 1, 1920, 1080},
    };
    for (const Scene& scene : scenes) Run(scene, seconds, format);
    return 0;
}
