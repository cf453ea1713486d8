// file-search-bench-driver: our side of bench/file_search/run. Each
// subcommand prints one JSON object of raw figures; the script sets them
// beside the peers' and prints the ratios.
//   index  an index operation over the tree from an empty database until "ready"
//   floor  the bare row statement over the rows of a build, in their order
//   load   the start-up load of the stored rows into a fresh cache, time and RSS
//   serve  the command layer over an indexed tree: the correctness gate against
//          plocate's counts, then query latencies in-process and through a call
//   scale  a name list written through the program's batches, loaded and
//          queried in process, for sets beyond a tree on disk
#include <CLI/CLI.hpp>

#include <iostream>

#include "driver.h"

int main(int argc, char** argv) {
  CLI::App cli{"Times our file search for the benchmark script"};
  cli.require_subcommand(1);
  bench_file_search::IndexOptions index;
  auto* index_command = cli.add_subcommand("index", "index the tree from an empty database until ready");
  index_command->add_option("--root", index.root)->required();
  index_command->add_option("--db", index.db)->required();

  bench_file_search::FloorOptions floor;
  auto* floor_command = cli.add_subcommand("floor", "write a build's rows again with the bare row statement");
  floor_command->add_option("--rows", floor.rows, "the database of the build")->required();
  floor_command->add_option("--db", floor.db, "the database to write")->required();
  floor_command->add_flag("--sorted", floor.sorted, "write the paths in the order of the path index");

  bench_file_search::LoadOptions load;
  auto* load_command = cli.add_subcommand("load", "load the stored rows into a fresh cache");
  load_command->add_option("--root", load.root)->required();
  load_command->add_option("--db", load.db)->required();
  load_command->add_option("--runs", load.runs);

  bench_file_search::ServeOptions serve;
  auto* serve_command = cli.add_subcommand("serve", "gate and time the queries over an indexed tree");
  serve_command->add_option("--root", serve.root)->required();
  serve_command->add_option("--queries", serve.queries)->required();
  serve_command->add_option("--plocate-db", serve.plocate_db)->required();
  serve_command->add_option("--runs", serve.runs);
  serve_command->add_option("--break-count", serve.break_count, "test switch: our count of this query is off by one");
  bench_file_search::ScaleOptions scale;
  auto* scale_command = cli.add_subcommand("scale", "write, load and query a name list without a tree");
  scale_command->add_option("--names", scale.names)->required();
  scale_command->add_option("--prefix", scale.prefix)->required();
  scale_command->add_option("--db", scale.db)->required();
  scale_command->add_option("--queries", scale.queries)->required();
  scale_command->add_option("--plocate-db", scale.plocate_db)->required();
  scale_command->add_option("--limit", scale.limit)->required();
  scale_command->add_option("--runs", scale.runs);
  scale_command->add_flag("--reuse", scale.reuse, "load a database written by an earlier run");
  CLI11_PARSE(cli, argc, argv);

  std::string out;
  int code = 0;
  if (*index_command) code = bench_file_search::run_index(index, out);
  if (*floor_command) code = bench_file_search::run_floor(floor, out);
  if (*load_command) code = bench_file_search::run_load(load, out);
  if (*serve_command) code = bench_file_search::run_serve(serve, out);
  if (*scale_command) code = bench_file_search::run_scale(scale, out);
  std::cout << out << std::flush;
  return code;
}
