#pragma once
// Structure of an application as the compare-on-load dialog shows it:
// processors with their variable sets (and members), formulas and rule sets.
#include <string>
#include <vector>

namespace mivo {

class TApp;
class TMivoComponent;

enum TStructureIcon : int {
    siRoot = 2,
    siProcessor = 5,
    siVarSet = 7,
    siMember = 12,
    siFormula = 9,
    siRuleSet = 11,
};

struct TStructureNode {
    std::string Text;
    int Icon = siRoot;
    // The node's component; none for the root. Valid only while the application lives.
    const TMivoComponent* Component = nullptr;
    std::vector<TStructureNode> Children;
};

TStructureNode BuildStructureTree(const TApp& app, const std::string& rootText);

} // namespace mivo
