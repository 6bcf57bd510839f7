#pragma once

#include "update/UpdateManifest.h"
#include "update/VersionNumber.h"

namespace quillfern::update
{
// What a verified update list means for this build.
struct UpdateDecision
{
    enum class Kind
    {
        upToDate = 0,
        updateAvailable = 1,
        notListed = 2,
        noInstaller = 3,
        needsNewerOs = 4
    };

    Kind kind = Kind::notListed;
    std::vector<int> installedVersion;
    ProductRelease release;      // empty when the product is not listed
    PlatformInstaller installer; // empty unless the platform was found
};

// Looks this build's product up in the list (exact id), compares its release with the installed version, then
// looks for the platform's installer and its lowest operating-system version. An unknown operating-system version
// never blocks an update.
UpdateDecision chooseRelease(const std::map<juce::String, ProductRelease>& products, const juce::String& productId,
                             const std::vector<int>& installedVersion, const juce::String& platformId,
                             const OptionalVersion& osVersion);
} // namespace quillfern::update
