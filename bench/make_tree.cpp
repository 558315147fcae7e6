// Builds one of the benchmark trees of bench_tree.h (MediumTreeShape, LargeTreeShape) for the
// benchmarks written as scripts:
//
//   make_tree DIR medium|large
//
// The tree goes to DIR/tree; a tree already built there is kept.
#include <cstdio>
#include <string>

#include "bench_tree.h"

using namespace ambrel_bench;

int main(int argc, char** argv) {
  const std::string which = argc == 3 ? argv[2] : "";
  if (which != "medium" && which != "large") {
    std::fprintf(stderr, "usage: make_tree DIR medium|large\n");
    return 2;
  }
  if (!EnsureTree(argv[1], which == "medium" ? MediumTreeShape() : LargeTreeShape())) {
    std::fprintf(stderr, "make_tree: cannot build the tree in %s\n", argv[1]);
    return 1;
  }
  return 0;
}
