# Where the mail client package puts the programs that run when the active members change. They run
# as root, so nobody else may write here.

install -d -o root -g root -m 755 "$TARGET_DIR/hook" "$TARGET_DIR/hook/lunaveil_valid_user_list_hook"
