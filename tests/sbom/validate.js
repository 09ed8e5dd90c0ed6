// Validates a CycloneDX JSON document against the official schema of its
// version, with the CycloneDX project's own library (strict: no properties
// that the schema does not define).
//   node validate.js DOCUMENT.json
// Exits 0 when the document is valid, 1 with the schema's complaints when it
// is not, 2 when it cannot be read or validated at all.
'use strict'
const fs = require('fs')
const { Validation } = require('@cyclonedx/cyclonedx-library')

async function main (file) {
  const text = fs.readFileSync(file, 'utf8')
  const version = JSON.parse(text).specVersion
  if (version !== '1.6') {
    throw new Error(`specVersion is ${JSON.stringify(version)}, not 1.6`)
  }
  const errors = await new Validation.JsonStrictValidator(version).validate(text)
  if (errors !== null) {
    console.error(`${file}: not valid CycloneDX ${version} JSON:`)
    console.error(JSON.stringify(errors, null, 2))
    return 1
  }
  console.log(`${file}: valid CycloneDX ${version} JSON`)
  return 0
}

main(process.argv[2]).then(
  status => { process.exitCode = status },
  error => { console.error(`validate.js: ${error.message}`); process.exitCode = 2 })
