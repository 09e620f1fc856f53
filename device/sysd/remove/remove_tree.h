// Removal of board folders done in code: links are removed, never followed.
#pragma once

// Removes every entry of the folder (a host path) whose name does not begin with a dot, with
// all its content, as "rm -rf folder/*" does. 0, or -1 when something could not be removed.
int remove_folder_entries(const char *folder);
// Removes the folder (a host path) with all its content; 0 or -1.
int remove_tree(const char *path);
// Removes the non-folder entries of folder (a host path) matching pattern, as "rm -f" does.
void remove_matching(const char *folder, const char *pattern);
