#pragma once
// Loads each skin picture file once, keeps every control image as a rectangle
// of such a picture under an integer key, draws images with or without a
// colour key, answers hit tests on transparent pixels and makes window regions.

#include <QImage>
#include <QRegion>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "description.h"
#include "foundation/registry.h"

class QPainter;

namespace skin {

// One image of a control: a rectangle of a picture file.
struct ImageRecord {
    std::string path;  // "%s/%s" of skin folder and file name
    std::int32_t drawX = 0;
    std::int32_t drawY = 0;
    std::int32_t srcX = 0;
    std::int32_t srcY = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t controlId = 0;
    Rgb maskColour;
    bool mask = false;
    bool makeRegion = false;
    QRegion region;  // set when a region was made
};

class SkinImageService : public RegisteredObject {
public:
    SkinImageService();
    ~SkinImageService() override;

    // The key of image `index` of a control: (id mod 2^24) * 256 + index.
    static std::uint32_t ImageKey(std::int32_t key, std::int32_t index);

    // Registers an image; loads its picture file on first use (a missing or
    // broken file is reported and nothing is registered). When the record
    // asks for a region and the picture is loaded now, the region is made
    // and written into the record.
    bool RegisterImage(std::int32_t key, std::int32_t index, ImageRecord* record);

    // Draws the image at its registered place, or at (x, y) when x, y are not
    // -1, with (width, height) replacing its size when both are not -1.
    void Draw(QPainter& painter, std::int32_t key, std::int32_t index, std::int32_t x = -1,
              std::int32_t y = -1, std::int32_t width = -1, std::int32_t height = -1);
    // Whether the pixel (x, y), counted from the top-left corner of image
    // (key, 0), is not the key colour; false outside the image.
    bool IsOpaqueAt(std::int32_t key, std::int32_t x, std::int32_t y);
    bool HasImage(std::int32_t key, std::int32_t index) const;
    const ImageRecord* Image(std::int32_t key, std::int32_t index) const;

    // Ids for parts the toolkit builds itself; 0 once the generated block is
    // used up (its image keys would otherwise wrap onto real controls' keys).
    std::int32_t GenerateId();
    // Forgets every image and picture; generated ids start again.
    void Clear();

    int FileReads() const { return m_fileReads; }

    MsgArg OnMessage(std::int32_t code, MsgArg p1, MsgArg p2) override;

private:
    struct Picture {
        QImage image;                           // RGB32
        std::map<std::uint32_t, QImage> keyed;  // by key colour, alpha 0 on the key
        bool loaded = false;
    };
    struct Entry {
        ImageRecord record;
        Picture* picture = nullptr;
    };
    const QImage& ImageFor(Entry& entry);

    std::map<std::string, std::unique_ptr<Picture>> m_pictures;
    std::map<std::uint32_t, Entry> m_images;
    std::int32_t m_generated = 0;
    int m_fileReads = 0;
};

}  // namespace skin
