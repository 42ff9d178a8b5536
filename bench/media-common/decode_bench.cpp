// Strict decoding (walk, then the generated parser) next to the generated
// parser alone, on the bodies the programs see most: a client's
// AddMediaReference and the worker's render Request.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "media_common/decode.h"
#include "media_common/encode.h"

namespace {

// Serialized through encode_to_vec, so the strict and plain benchmarks parse exactly the same
// bytes.
std::vector<std::uint8_t> add_media_reference_body() {
  qx::data::ClientMessage message;
  auto* payload = message.mutable_payload();
  payload->mutable_header()->set_id("request-0042");
  auto* add = payload->mutable_add_media_reference();
  add->set_uuid("0f8fad5b-d9cb-469f-a165-70867728950e");
  add->set_url("/home/editor/shows/spring/Media/Assets/interview_take_03.mov");
  return qx::messages::encode_to_vec(message);
}

// Two effects whose variables are of float, color and direction kinds. These give the decoder
// nested messages of several shapes to walk, not just flat string fields.
std::vector<std::uint8_t> render_request_body() {
  brannic::Request request;
  request.set_input("/home/editor/shows/spring/Media/Assets/interview_take_03.mov");
  request.set_output(
      "/home/editor/shows/spring/Thumbnails/5b6f-00000000-0000-0000-0000-000000000000.jpg");
  auto* transformation = request.mutable_transformation();
  transformation->set_width(480);
  transformation->set_height(270);
  transformation->set_position(1.5f);
  auto* blur = transformation->add_effects();
  blur->mutable_uuid()->set_string("3e1c0a4e-8f43-4c1b-9d4e-0d6c8f0b9a11");
  blur->set_enabled(true);
  blur->set_name("Blur");
  blur->set_render_id("fx.blur");
  auto* radius = blur->add_variables();
  radius->set_name("radius");
  radius->mutable_float_()->set_value(4.0f);
  radius->mutable_float_()->set_max(50.0f);
  auto* tint = transformation->add_effects();
  tint->set_enabled(true);
  tint->set_name("Tint");
  tint->set_render_id("fx.tint");
  auto* color = tint->add_variables();
  color->set_name("color");
  color->mutable_color()->mutable_color()->set_red(1.0f);
  color->mutable_color()->mutable_color()->set_alpha(1.0f);
  auto* from = tint->add_variables();
  from->set_name("from");
  from->mutable_direction()->set_direction(qx::data::DIRECTION_TOP_LEFT);
  from->mutable_direction()->set_available_directions(0x1ff);
  return qx::messages::encode_to_vec(request);
}

// Decodes the same body on every iteration. The bytes-processed figure lets the report show
// throughput that can be compared directly with the plain parse of that body.
void BM_StrictClientMessage(benchmark::State& state) {
  const auto body = add_media_reference_body();
  for (auto _ : state) benchmark::DoNotOptimize(qx::messages::decode_client_message(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// A fresh message on every iteration, so each parse starts from an empty object. The cost of
// construction is included, as it is in a real decode.
void BM_PlainClientMessage(benchmark::State& state) {
  const auto body = add_media_reference_body();
  for (auto _ : state) {
    qx::data::ClientMessage message;
    benchmark::DoNotOptimize(message.ParseFromArray(body.data(), static_cast<int>(body.size())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// The same measure as the client message, applied to the larger, more deeply nested render
// request.
void BM_StrictRequest(benchmark::State& state) {
  const auto body = render_request_body();
  for (auto _ : state) benchmark::DoNotOptimize(qx::messages::decode_request(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// Parses the request with the generated parser alone. The gap to the strict benchmark is the cost
// of the walk that strict decoding adds.
void BM_PlainRequest(benchmark::State& state) {
  const auto body = render_request_body();
  for (auto _ : state) {
    brannic::Request request;
    benchmark::DoNotOptimize(request.ParseFromArray(body.data(), static_cast<int>(body.size())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

}  // namespace

// Registered in pairs, strict then plain, for each body, so the overhead of strict decoding can be
// read row by row.
BENCHMARK(BM_StrictClientMessage);
BENCHMARK(BM_PlainClientMessage);
BENCHMARK(BM_StrictRequest);
BENCHMARK(BM_PlainRequest);

// Supplies a main that reads the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
