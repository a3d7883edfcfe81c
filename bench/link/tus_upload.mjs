// One resumable upload of a file with tus-js-client, the peer's reference client, the way a
// peer uploads into the storage's resumable endpoint: 6 MiB chunks, one PATCH at a time.
//
//   node tus_upload.mjs PROJECT_URL BUCKET OBJECT FILE   (token on stdin, project key in
//                                                          SUPABASE_KEY, CA in NODE_EXTRA_CA_CERTS)
//
// Prints the upload's wall time, from the creation request to the last chunk's reply.
import fs from 'node:fs';
import { Upload } from 'tus-js-client';

const [url, bucket, object, file] = process.argv.slice(2);
const token = fs.readFileSync(0, 'utf8').split('\n')[0].trim();
const size = fs.statSync(file).size;
const start = process.hrtime.bigint();

const upload = new Upload(fs.createReadStream(file), {
  endpoint: `${url}/storage/v1/upload/resumable`,
  chunkSize: 6 * 1024 * 1024,
  uploadSize: size,
  retryDelays: [],
  headers: {
    apikey: process.env.SUPABASE_KEY,
    authorization: `Bearer ${token}`,
    'x-upsert': 'false',
  },
  metadata: { bucketName: bucket, objectName: object, contentType: 'application/octet-stream' },
  onError(error) {
    console.error(`tus upload failed: ${error}`);
    process.exit(1);
  },
  onSuccess() {
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    console.log(`seconds=${seconds.toFixed(3)}`);
  },
});
upload.start();
