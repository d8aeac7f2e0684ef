#include "tree_walk/scan.h"
