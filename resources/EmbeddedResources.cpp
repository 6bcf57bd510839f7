/*
 * Finds data compiled into the plug-in in two generated tables. Two templates hold the logic, and
 * the public functions bind them to a table. A file name is translated into its identifier, which
 * then goes through the same identifier lookup.
 */
#include "resources/EmbeddedResources.h"

#include <TilvaneBinary.h>
#include <TilvaneNoticesData.h>

#include <cstring>

namespace
{
template <typename FindById>
const char* findByFileName(const char* fileName, int& size, const char* const* fileNames,
                           const char* const* identifiers, int count, FindById findById)
{
    size = 0;
    if (fileName == nullptr)
        return nullptr;

    // The two arrays run in parallel: entry i of both describes the same file, and count covers
    // both.
    for (int i = 0; i < count; ++i)
        if (std::strcmp(fileNames[i], fileName) == 0)
            return findById(identifiers[i], size);

    return nullptr;
}

template <typename GeneratedLookup>
const char* findById(const char* identifier, int& size, GeneratedLookup lookup)
{
    size = 0;
    if (identifier == nullptr || *identifier == 0)
        return nullptr;

    // The lookup writes to a local, so whatever it leaves there on a miss does not reach the
    // caller's size, which stays 0.
    int found = 0;
    const char* data = lookup(identifier, found);
    if (data == nullptr)
        return nullptr;

    size = found;
    return data;
}
} // namespace

const char* findEmbeddedResource(const char* identifier, int& size)
{
    return findById(identifier, size, TilvaneBinary::getNamedResource);
}

const char* findNoticesResource(const char* identifier, int& size)
{
    return findById(identifier, size, TilvaneNoticesData::getNamedResource);
}

const char* findEmbeddedFile(const char* fileName, int& size)
{
    return findByFileName(fileName, size, TilvaneBinary::originalFilenames, TilvaneBinary::namedResourceList,
                          TilvaneBinary::namedResourceListSize, findEmbeddedResource);
}

const char* findNoticesFile(const char* fileName, int& size)
{
    return findByFileName(fileName, size, TilvaneNoticesData::originalFilenames,
                          TilvaneNoticesData::namedResourceList, TilvaneNoticesData::namedResourceListSize,
                          findNoticesResource);
}
