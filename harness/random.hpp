// random_at_most lives with the trees, whose random split draws it; the workload draws it too.
#pragma once

#include "trees/random.hpp"
