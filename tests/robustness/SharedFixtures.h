// The valid fixtures, each made on first use in a directory that goes when
// the test program ends.
#pragma once

#include <string>
#include <vector>

// The path of the named fixture, or "" when it could not be made.
std::string SharedFixture(const std::string& name);

// Every fixture name a test table may ask for.
const std::vector<std::string>& FixtureNames();
