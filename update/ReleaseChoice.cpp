#include "update/ReleaseChoice.h"

namespace quillfern::update
{
UpdateDecision chooseRelease(const std::map<juce::String, ProductRelease>& products, const juce::String& productId,
                             const std::vector<int>& installedVersion, const juce::String& platformId,
                             const OptionalVersion& osVersion)
{
    UpdateDecision decision;
    decision.kind = UpdateDecision::Kind::notListed;
    decision.installedVersion = installedVersion;

    const auto product = products.find(productId);
    if (product == products.end())
        return decision;

    decision.release = product->second;

    if (compareVersions(decision.release.version, installedVersion) <= 0)
    {
        decision.kind = UpdateDecision::Kind::upToDate;
        return decision;
    }

    // A build whose platform has no name in the list has no installer there.
    const auto platform = decision.release.platforms.find(platformId);
    if (platformId.isEmpty() || platform == decision.release.platforms.end())
    {
        decision.kind = UpdateDecision::Kind::noInstaller;
        return decision;
    }

    decision.installer = platform->second;

    if (osVersion.has_value() && decision.installer.minOs.isNotEmpty())
    {
        const auto minimum = parseVersion(decision.installer.minOs);
        if (minimum.has_value() && compareVersions(*osVersion, *minimum) < 0)
        {
            decision.kind = UpdateDecision::Kind::needsNewerOs;
            return decision;
        }
    }

    decision.kind = UpdateDecision::Kind::updateAvailable;
    return decision;
}
} // namespace quillfern::update
