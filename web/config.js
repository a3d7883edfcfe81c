// The hosted project this page opens packages from. Replace both values before publishing the
// page (the key is the project's public client key: anon or publishable, never service_role).
// The local backend serves a config.js of its own in place of this file.
export const SUPABASE_URL = "https://<project-ref>.supabase.co";
export const SUPABASE_KEY = "<publishable or anon key>";
