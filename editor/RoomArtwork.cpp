/*
 * Loads each room's embedded pictures, places them in logical coordinates and paints the backdrop
 * behind the controls. RoomArtworkSet loads its rooms once, in its constructor, and select then
 * only changes which one drawBackdrop reads. Drawing ends in ArtworkLayer::draw, which picks the
 * picture that suits the display's pixel scale and keeps a rescaled copy for scales that have
 * none. Missing pictures are tolerated throughout: a room borrows the first room's layers, and a
 * gradient replaces a photo that is still absent.
 */
#include "editor/RoomArtwork.h"

#include "editor/PixelScale.h"

#include "engine/RoomTable.h"
#include "resources/EmbeddedResources.h"

#include <algorithm>
#include <cmath>

namespace
{
// The slack for comparing pixel scales, used alike to pick a picture, to keep the cache and to
// choose the resampling quality.
constexpr float scaleTolerance = 0.001f;

struct LayerPlacement
{
    const char* stem;
    juce::Rectangle<float> fog;
    juce::Rectangle<float> glow;
};

// Looked up by file stem, so the order of the rows doesn't matter. A stem with no row leaves its
// fog and glow without bounds, and draw then skips them.
const LayerPlacement placements[] {
    { "cafe-restroom", { 381.0f, 150.0f, 198.0f, 102.0f }, { 0.0f, 432.0f, 300.0f, 112.0f } },
    { "guest-bathtub", { 392.0f, 150.0f, 158.0f, 117.0f }, { 0.0f, 432.0f, 300.0f, 112.0f } },
    { "hotel-bathroom", { 371.0f, 150.0f, 219.0f, 116.0f }, { 0.0f, 432.0f, 300.0f, 112.0f } },
};

juce::StringArray roomTableStems()
{
    juce::StringArray stems;
    for (int i = 0; i < numRooms; ++i)
        stems.add(getRoomInfo(i).fileStem);
    return stems;
}
} // namespace

void ArtworkLayer::draw(juce::Graphics& g, juce::Point<float> origin, float opacity)
{
    // Written as a negated comparison so that a NaN opacity is rejected too.
    if ((at1x.isNull() && at2x.isNull()) || ! (opacity > 0.0f))
        return;
    // A layer without a place has nowhere to be drawn (and no width to measure its pictures against).
    if (! (bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f))
        return;

    const float s = zephel::physicalPixelScale(g);

    const juce::Image* source = nullptr;
    // The supplied pictures are used only at their own scale. If the one for the current scale is
    // missing, the other is rescaled through the cache.
    if (at1x.isValid() && std::abs(s - 1.0f) < scaleTolerance)
        source = &at1x;
    else if (at2x.isValid() && std::abs(s - 2.0f) < scaleTolerance)
        source = &at2x;
    else
    {
        // The size in physical pixels at a given scale: a 198 x 102 layer at 1.5 needs 297 x 153.
        // The minimum of 1 keeps a tiny layer from asking for an image with no pixels.
        const auto pixelSize = [this](float scale)
        {
            return juce::Point<int>(std::max(1, static_cast<int>(std::lround(scale * bounds.getWidth()))),
                                    std::max(1, static_cast<int>(std::lround(scale * bounds.getHeight()))));
        };
        // A cache of another size was made for other bounds: it is stale even at its own scale.
        if (cache.isNull() || std::abs(s - cacheScale) > scaleTolerance
            || juce::Point<int>(cache.getWidth(), cache.getHeight()) != pixelSize(cacheScale))
        {
            // Above scale 1 the @2x picture is preferred because it has more detail: at 1.5 it is
            // shrunk, where @1x would have to be enlarged. At lower scales @1x is closer to the
            // target size.
            const juce::Image& from = (s > 1.0f && at2x.isValid()) ? at2x : (at1x.isValid() ? at1x : at2x);
            const auto size = pixelSize(s);
            cache = from.rescaled(size.x, size.y, juce::Graphics::highResamplingQuality);
            cacheScale = s;
        }
        source = &cache;
    }

    // Source pixels per logical unit. When it equals the display scale, pixels map one to one and
    // the cheap resampling is enough. Rounding the cache size can break that: 198 units at 1.33
    // give 263 pixels, a ratio of about 1.328, which is outside the tolerance.
    const float ratio = static_cast<float>(source->getWidth()) / bounds.getWidth();
    g.setImageResamplingQuality(std::abs(ratio - s) < scaleTolerance ? juce::Graphics::lowResamplingQuality
                                                                      : juce::Graphics::mediumResamplingQuality);
    g.setOpacity(std::min(opacity, 1.0f));
    // Scales to logical size first, then moves, so the offset is in logical units. The ratio comes
    // from the width alone and serves both axes, so a picture must have the proportions of its
    // bounds.
    g.drawImageTransformed(*source, juce::AffineTransform::scale(1.0f / ratio)
                                        .translated(bounds.getX() - origin.x, bounds.getY() - origin.y));
    // The opacity belongs to the graphics context, so it is put back for whatever the caller draws
    // next.
    g.setOpacity(1.0f);
}

RoomArtworkSet::RoomArtworkSet() : RoomArtworkSet(roomTableStems()) {}

RoomArtworkSet::RoomArtworkSet(const juce::StringArray& fileStems)
{
    for (const auto& stem : fileStems)
        artworks.push_back(loadRoomArtwork(stem));

    // Borrowing replaces fog and glow along with the photo, bounds included, so that the three
    // layers still match. hasPhoto stays false for the borrower. The images share their pixels,
    // but each room keeps a rescale cache of its own.
    if (! artworks.empty() && artworks.front().hasPhoto)
    {
        for (size_t i = 1; i < artworks.size(); ++i)
        {
            if (artworks[i].hasPhoto)
                continue;
            artworks[i].photo = artworks.front().photo;
            artworks[i].fog = artworks.front().fog;
            artworks[i].glow = artworks.front().glow;
        }
    }
}

void RoomArtworkSet::select(int room)
{
    // With three rooms, 7 becomes 2. An empty set gives -1 here, which the next line lifts to 0;
    // selectedArtwork still returns null because it checks the range again.
    selected = room < 0 ? 0 : std::min(room, static_cast<int>(artworks.size()) - 1);
    selected = std::max(selected, 0);
}

RoomArtwork* RoomArtworkSet::selectedArtwork()
{
    if (selected < 0 || selected >= static_cast<int>(artworks.size()))
        return nullptr;
    return &artworks[static_cast<size_t>(selected)];
}

// Paints only the photo or its substitute and the spots; the fog and glow layers are left to the
// caller.
void RoomArtworkSet::drawBackdrop(juce::Graphics& g, juce::Point<float> origin)
{
    auto* room = selectedArtwork();
    if (room == nullptr || (room->photo.at1x.isNull() && room->photo.at2x.isNull()))
    {
        // The gradient's second point is the photo's bottom left corner, so the darkest colour is
        // reached exactly at the two bottom corners.
        g.setGradientFill(juce::ColourGradient(juce::Colour(0xff1e2731u), 480.0f - origin.x, 232.0f - origin.y,
                                               juce::Colour(0xff07090cu), 0.0f - origin.x, 544.0f - origin.y, true));
        g.fillRect(roomPhotoBounds().translated(-origin.x, -origin.y));
    }
    else
    {
        room->photo.draw(g, origin, 1.0f);
    }

    for (const auto& spot : spots)
    {
        const juce::Point<float> c(spot.x - origin.x, spot.y - origin.y);
        // Black at half strength in the centre, 0.3 at 60 percent of the radius and nothing at the
        // edge, so the disc has no visible rim. For a radius of 50 the middle stop lies 30 units
        // out.
        juce::ColourGradient shade(juce::Colours::black.withAlpha(0.5f), c, juce::Colours::black.withAlpha(0.0f),
                                   { c.x + spot.radius, c.y }, true);
        shade.addColour(0.6, juce::Colours::black.withAlpha(0.3f));
        g.setGradientFill(shade);
        g.fillEllipse(c.x - spot.radius, c.y - spot.radius, 2.0f * spot.radius, 2.0f * spot.radius);
    }
}

juce::Rectangle<float> roomPhotoBounds() { return { 0.0f, 40.0f, 960.0f, 504.0f }; }

juce::Image loadEmbeddedImage(const juce::String& fileName)
{
    int size = 0;
    const char* data = findEmbeddedFile(fileName.toRawUTF8(), size);
    if (data == nullptr || size <= 0)
        return {};
    // The cache recognises a picture by the address of its data, which stays the same for embedded
    // files. Data that can't be decoded also gives a null image.
    return juce::ImageCache::getFromMemory(data, size);
}

RoomArtwork loadRoomArtwork(const juce::String& fileStem)
{
    RoomArtwork room;
    room.photo.at1x = loadEmbeddedImage(fileStem + "@1x.jpg");
    room.photo.at2x = loadEmbeddedImage(fileStem + "@2x.jpg");
    room.photo.bounds = roomPhotoBounds();
    // One density is enough, since draw can rescale either picture.
    room.hasPhoto = room.photo.at1x.isValid() || room.photo.at2x.isValid();

    for (const auto& placement : placements)
    {
        if (fileStem == placement.stem)
        {
            room.fog.bounds = placement.fog;
            room.glow.bounds = placement.glow;
            break;
        }
    }

    room.fog.at1x = loadEmbeddedImage(fileStem + "-fog@1x.png");
    room.fog.at2x = loadEmbeddedImage(fileStem + "-fog@2x.png");
    room.glow.at1x = loadEmbeddedImage(fileStem + "-glow@1x.png");
    room.glow.at2x = loadEmbeddedImage(fileStem + "-glow@2x.png");
    return room;
}

float averageLuminance(const juce::Image& image, juce::Rectangle<int> region)
{
    if (region.getWidth() <= 0 || region.getHeight() <= 0 || image.isNull())
        return 0.0f;
    // Clipping first keeps the pixel access inside the image, and the mean is then taken over the
    // clipped area only. A region half outside is not darkened by its missing half.
    const auto inside = region.getIntersection(image.getBounds());
    if (inside.isEmpty())
        return 0.0f;

    const juce::Image::BitmapData pixels(image, inside.getX(), inside.getY(), inside.getWidth(), inside.getHeight());
    double sum = 0.0;
    for (int y = 0; y < inside.getHeight(); ++y)
    {
        for (int x = 0; x < inside.getWidth(); ++x)
        {
            const auto c = pixels.getPixelColour(x, y);
            // The weights add up to 1, so white gives 1 and pure green 0.7152. The stored channel
            // values are used as they are, without undoing their gamma.
            sum += 0.2126 * c.getRed() / 255.0 + 0.7152 * c.getGreen() / 255.0 + 0.0722 * c.getBlue() / 255.0;
        }
    }
    return static_cast<float>(sum / (static_cast<double>(inside.getWidth()) * inside.getHeight()));
}
