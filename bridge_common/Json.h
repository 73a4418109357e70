#pragma once

// The one JSON writer for the wire and the strict parser for everything from outside.

#include "bridge_common/Limits.h"

#include <mutex>
#include <string>
#include <unordered_set>

namespace bridge
{

/** The one writer for the wire and for registration files: UTF-8 as is, only escapes valid in
    JSON (\" \\ \b \f \n \r \t, \u00XX for other control characters), object keys in insertion
    order, integers as integers, doubles in their shortest round-trip form (NaN and infinities
    as null), void/undefined/methods/binary as null.
    oneLine false writes one member per line, indented by two blanks, ended by `newLine`. */
juce::String toJson(const juce::var& value, bool oneLine = true, const char* newLine = "\r\n");

/** The distinct object key names one source of JSON may add to JUCE's global string pool over
    the process's life, which never gives a name back: names seen before cost nothing, new ones
    are admitted up to a count and a total size. Thread-safe. */
class KeyNameBudget
{
public:
    KeyNameBudget(size_t maxNames, size_t maxBytes);

    /** True when the name was admitted before or fits; it then counts as admitted. */
    bool admit(const std::string& name);

private:
    std::mutex lock;
    std::unordered_set<std::string> names;
    size_t bytes = 0;
    const size_t nameLimit, byteLimit;
};

/** The error text's end when a budget refused a text's key name. */
constexpr const char* keyBudgetSpent = "Too many new property names";

/** Parses JSON from outside (a socket, standard input, a file). Strict RFC 8259 grammar, any
    value at the top level, nesting refused beyond maxJsonDepth levels before it can cost stack,
    objects of more than maxJsonObjectMembers members and texts of more than maxJsonKeyNames
    distinct property names refused before they can cost minutes (every new name is interned
    in JUCE's global string pool, one sorted insertion each),
    surrogate pairs joined, integers as int (or int64 beyond 32 bits), keys in their order.
    False, with result void and errorText (when given) set to "line:column: error: ...", for
    anything else. Use this rather than juce::JSON::parse, whose recursion has no limit.
    With a budget, a key name it does not admit fails the text as well. */
bool parseJson(const juce::String& text, juce::var& result, juce::String* errorText = nullptr,
               KeyNameBudget* budget = nullptr);

/** Finds the member `key` of the object that `data` starts with, without parsing or keeping
    anything: a scan that skips the other members (nested values by counting brackets outside
    strings, never recursing). The key must be written without escapes and the value must be a
    string; `value` then points at its raw bytes between the quotes, escapes undecoded. False
    when there is no such member or the bytes before it are no object. Lets a secret be checked
    before a parse interns every key name in JUCE's global string pool. */
bool findRawStringMember(const char* data, size_t size, const char* key,
                         const char*& value, size_t& valueBytes);

} // namespace bridge
