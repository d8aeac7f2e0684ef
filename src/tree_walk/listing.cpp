#include "tree_walk/listing.h"
