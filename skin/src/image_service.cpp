/*
 * Serves control images as rectangles cut from shared, decoded picture files. RegisterImage
 * decodes a path once into m_pictures and stores an entry in m_images that points at the decoded
 * picture; Draw, IsOpaqueAt, HasImage and Image then find entries by the packed ImageKey.
 * Colour-keyed copies are made on the first masked draw and kept with their picture. Because
 * entries hold raw pointers to pictures owned by m_pictures, the two maps must be emptied
 * together, as Clear does.
 */
#include "image_service.h"

#include <QPainter>
#include <filesystem>

#include "bitmap.h"
#include "codes.h"
#include "skin/control_ids.h"
#include "toolkit.h"

namespace skin {

namespace {
// Generated ids run from kGeneratedIdFirst up to the last id whose image key
// (id mod 2^24) does not wrap.
constexpr std::int32_t kGeneratedIdCount = (1 << 24) - kGeneratedIdFirst;
}  // namespace

SkinImageService::SkinImageService() {
    RegisterAs(kImageServiceId);
}

SkinImageService::~SkinImageService() {
    Unregister();
}

// Key 3 with index 2 gives 3 * 256 + 2 = 770. Just the low 24 bits of the key and the low 8 of the
// index count, so index 256 would land on index 0; RegisterImage refuses such an index.
std::uint32_t SkinImageService::ImageKey(std::int32_t key, std::int32_t index) {
    return (static_cast<std::uint32_t>(key) & 0xFFFFFFu) * 256u +
           (static_cast<std::uint32_t>(index) & 0xFFu);
}

bool SkinImageService::RegisterImage(std::int32_t key, std::int32_t index, ImageRecord* record) {
    if (record == nullptr || index < 0 || index > 255) return false;
    Entry entry;
    entry.record = *record;
    entry.record.region = QRegion();
    auto found = m_pictures.find(record->path);
    if (found != m_pictures.end()) {
        // An earlier failure left an unloaded picture under this path, so the file is neither
        // tried nor reported again until Clear.
        if (!found->second->loaded) return false;
        // The picture is allocated on its own, so this pointer survives later insertions into the
        // map.
        entry.picture = found->second.get();
    } else {
        auto picture = std::make_unique<Picture>();
        std::error_code ec;
        if (record->path.empty() || !std::filesystem::is_regular_file(record->path, ec)) {
            ReportProblem("Can`nt open " + record->path + " ", "");
            m_pictures.emplace(record->path, std::move(picture));
            return false;
        }
        ++m_fileReads;
        std::string error;
        picture->image = LoadPicture(record->path, &error);
        if (picture->image.isNull()) {
            if (IsJpegName(record->path)) ReportProblem(error, "JPEG Fatal Error");
            m_pictures.emplace(record->path, std::move(picture));
            return false;
        }
        picture->loaded = true;
        // Reached only when this call decoded the file; a later record for the same path gets no
        // region.
        if (record->makeRegion) {
            record->region = RegionFromMask(picture->image, record->maskColour);
            entry.record.region = record->region;
        }
        entry.picture = picture.get();
        m_pictures.emplace(record->path, std::move(picture));
    }
    m_images[ImageKey(key, index)] = std::move(entry);
    return true;
}

const QImage& SkinImageService::ImageFor(Entry& entry) {
    Picture& picture = *entry.picture;
    if (!entry.record.mask) return picture.image;
    const Rgb c = entry.record.maskColour;
    // Red 255, green 0, blue 128 packs to 0xFF0080, one cached copy per colour.
    const std::uint32_t colourKey = (static_cast<std::uint32_t>(c.r) << 16) | (c.g << 8) | c.b;
    auto keyed = picture.keyed.find(colourKey);
    if (keyed == picture.keyed.end()) {
        keyed = picture.keyed.emplace(colourKey, KeyedImage(picture.image, c)).first;
    }
    return keyed->second;
}

void SkinImageService::Draw(QPainter& painter, std::int32_t key, std::int32_t index, std::int32_t x,
                            std::int32_t y, std::int32_t width, std::int32_t height) {
    auto found = m_images.find(ImageKey(key, index));
    if (found == m_images.end()) return;
    Entry& entry = found->second;
    QRect source(entry.record.srcX, entry.record.srcY, entry.record.width, entry.record.height);
    if (width != -1 && height != -1) source.setSize(QSize(width, height));
    QPoint target(entry.record.drawX, entry.record.drawY);
    // One coordinate other than -1 is enough to override the place, so (-1, 5) draws at x = -1;
    // the size above needs both.
    if (x != -1 || y != -1) target = QPoint(x, y);
    const QImage& image = ImageFor(entry);
    // Never drawn scaled; a source reaching past the picture is cut.
    QRect inside = source.intersected(image.rect());
    // With srcX -4 and width 10 the cut starts at picture x 0 and the target moves right by 4, so
    // the visible part keeps its place.
    if (inside.isEmpty()) return;
    painter.drawImage(target + (inside.topLeft() - source.topLeft()), image, inside);
}

bool SkinImageService::IsOpaqueAt(std::int32_t key, std::int32_t x, std::int32_t y) {
    auto found = m_images.find(ImageKey(key, 0));
    if (found == m_images.end()) return false;
    const ImageRecord& record = found->second.record;
    const QImage& image = found->second.picture->image;
    // (x, y) inside the image; the image is a rectangle of its picture.
    if (x < 0 || y < 0 || x >= record.width || y >= record.height) return false;
    const int px = record.srcX + x;
    const int py = record.srcY + y;
    if (px < 0 || py < 0 || px >= image.width() || py >= image.height()) return false;
    // The unkeyed picture is compared with the mask colour even when the record's mask flag is
    // off; forcing alpha to 255 matches what qRgb yields.
    return (image.pixel(px, py) | 0xFF000000u) !=
           qRgb(record.maskColour.r, record.maskColour.g, record.maskColour.b);
}

bool SkinImageService::HasImage(std::int32_t key, std::int32_t index) const {
    return m_images.count(ImageKey(key, index)) != 0;
}

const ImageRecord* SkinImageService::Image(std::int32_t key, std::int32_t index) const {
    auto found = m_images.find(ImageKey(key, index));
    return found == m_images.end() ? nullptr : &found->second.record;
}

std::int32_t SkinImageService::GenerateId() {
    // The counter stops at the limit, so further calls answer 0 until Clear.
    if (m_generated >= kGeneratedIdCount) return 0;
    return kGeneratedIdFirst + m_generated++;
}

void SkinImageService::Clear() {
    m_images.clear();
    m_pictures.clear();
    m_generated = 0;
}

MsgArg SkinImageService::OnMessage(std::int32_t code, MsgArg, MsgArg) {
    switch (code) {
        case kGenerateId:
            return GenerateId();
        case kClearImages:
            Clear();
            return 0;
        default:
            return 0;
    }
}

}  // namespace skin
