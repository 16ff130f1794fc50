// Arbitrary bytes as the line a client sends to the instance port: it always means "show" or an
// update of a game from the catalogue.
#include <cstdint>
#include <variant>

#include "core/catalogue/catalogue.h"
#include "fuzz_app.h"
#include "main/startup/instance.h"

using namespace zumbra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    WorkerMessage message = instance_message(line);
    if (auto* update = std::get_if<UpdateRequested>(&message)) {
        fuzz::require(line.starts_with("update"));
        fuzz::require(is_catalogue_id(update->game_id));
    } else {
        fuzz::require(std::holds_alternative<ShowWindow>(message));
        fuzz::require(!line.starts_with("update"));
    }
    return 0;
}
