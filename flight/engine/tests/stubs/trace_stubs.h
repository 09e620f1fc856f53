// Stands in for the managers library in the engine's tests: every operation the engine calls
// appends "Class::operation" to one trace, and a test may act inside any of them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace traceStubs
{

std::vector<std::string> &trace();
// Run by every stub right after it has traced itself, with the traced name.
std::function<void(const std::string &)> &onCall();
// What every stub does first: trace the name, then run the hook.
void called(const std::string &name);
// What a stub with a result answers when it is called under this name; false until set.
bool &answer(const std::string &name);
// The last arguments of the selection, as "hull,accessory".
std::string &lastSelection();
// What the optional operations answer.
int &optionalResult();

} // namespace traceStubs
