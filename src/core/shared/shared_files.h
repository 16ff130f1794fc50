// Files the launcher shares with the first game in the game's user-data folder.
#pragma once

namespace zumbra {

// Tells the game where the launcher lives ("launcher_path.txt"); silent on failure.
void write_launcher_path();

}  // namespace zumbra
