#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Names in the parameter state tree that the state blob, preset XML and the compare data share.
namespace StateTreeIds
{
// The parameter state's type: the root tag of the state blob and of preset XML.
inline const juce::Identifier stateType { "Kelpmoor" };
inline const juce::Identifier program { "program" };
inline const juce::Identifier id { "id" };
inline const juce::Identifier value { "value" };

// The stored compare slot: "COMPARE" with "active", holding "OTHER" with "preset" and one "P" (with "id" and "v")
// per parameter.
inline const juce::Identifier compare { "COMPARE" };
inline const juce::Identifier active { "active" };
inline const juce::Identifier other { "OTHER" };
inline const juce::Identifier preset { "preset" };
inline const juce::Identifier storedValue { "P" };
inline const juce::Identifier storedValueProperty { "v" };
} // namespace StateTreeIds
