#include "tree_walk/rename.h"
