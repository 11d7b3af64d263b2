#pragma once
// Expected failures as values, the same type the desktop program uses: configuration, roster
// files, secrets and providers answer a result whose error is a French text for the operator.
#include "../src/core/result.hpp"
